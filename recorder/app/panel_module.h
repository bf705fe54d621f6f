// The panel mode lives in a module of its own beside the program
// (screenreel-panel.so), loaded only when the panel runs: the one-shot jobs
// then start without Qt, xcb and PulseAudio, whose loading costs them some
// 10 ms of CPU each.
#pragma once

#include "recorder/app/command_line.h"

namespace recorder {

// The module's one entry point, looked up by this name: runPanel.
inline constexpr const char* panelEntryName = "screenreel_run_panel";
using PanelEntry = int (*)(const PanelOptions& options, int argc, char** argv);

// Loads the module beside the running program and runs the panel; the panel
// ends the process itself. Returns the panel's status, or 2 (abandoned, as
// when no panel can be shown) when the module cannot be loaded.
int runPanelModule(const PanelOptions& options, int argc, char** argv);

}  // namespace recorder
