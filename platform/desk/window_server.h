// WindowServer: everything the window addon asks of the desk, served by one
// backend object: the simulated desk, an X11 display, or none at all.
//
// Ownership: whoever chooses the backend owns it. Threading: one thread at a
// time per object (an addon instance per JavaScript thread has its own).
#pragma once

#include "platform/desk/app_windows.h"
#include "platform/desk/displays.h"
#include "platform/desk/screens.h"
#include "platform/desk/window_list.h"

namespace desk {

class WindowServer : public Screens, public WindowList, public Displays, public ApplicationWindows {};

// No window server: no screens, no window list, no displays, no windows.
class NoWindowServer final : public WindowServer {
 public:
  std::optional<std::vector<Screen>> screens(int64_t) override { return std::vector<Screen>{}; }
  std::optional<std::vector<WindowListEntry>> onScreenWindows(int64_t) override { return std::nullopt; }
  int32_t statusWindowLevel() const override { return statusBarLevel; }
  std::optional<std::vector<DisplayId>> onlineDisplays(size_t, int64_t) override { return std::nullopt; }
  std::optional<bool> isAsleep(DisplayId, int64_t) override { return std::nullopt; }
  std::optional<std::vector<AppWindow>> windows(int64_t) override { return std::vector<AppWindow>{}; }
  bool setPreventsActivation(int64_t, bool, int64_t) override { return false; }
};

}  // namespace desk
