// Where the desktop's own settings show what the panel sends people to.
//
// The panes the panel names are the privacy pages for screen recording,
// the camera and the microphone. On this system:
//   - nothing grants or withholds screen capture on X11, so no desktop has a
//     page for it and nothing is opened;
//   - GNOME has camera and microphone pages, but no settings URI: its
//     settings program is started with the page's name;
//   - KDE Plasma (systemsettings://) and Pantheon (settings://) have settings
//     URIs, opened with xdg-open; neither has a camera page, only the sound
//     input (microphone) one;
//   - any other desktop, and any other pane: nothing.
// The desktop comes from XDG_CURRENT_DESKTOP (a colon-separated list). The
// command is fixed text chosen from the pane, never the pane itself, and it
// is started directly, without a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// The program and its arguments that show `pane` on `currentDesktops`;
// absent when no page of that desktop shows it.
std::optional<std::vector<std::string>> settingsCommand(std::string_view currentDesktops, std::string_view pane);

// Starts `command` detached (it outlives the panel and is never its zombie),
// its standard streams on /dev/null; false when it could not be started.
bool startDetached(const std::vector<std::string>& command);

}  // namespace ui
