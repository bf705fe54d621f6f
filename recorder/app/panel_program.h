// PanelProgram: screenreel's panel mode as a program: the display server check,
// the Qt application with Qt's own messages silenced, the platforms of this
// machine (or of the simulated desk SIMDESK_SOCKET names), and the capture
// panel. Returns only when the panel could not be shown; the panel ends the
// process itself otherwise.
#pragma once

#include "recorder/app/command_line.h"

namespace recorder {

int runPanel(const PanelOptions& options, int argc, char** argv);

}  // namespace recorder
