// X11WindowServer: the window addon's desk on an X display.
//
//   screens         RandR monitors, primary first, turned into y-upwards
//                   global coordinates; no auxiliary areas (X11 knows no
//                   camera housing), so no screen is notched
//   window list     the mapped top-level windows, front to back; windows of
//                   the dock type (_NET_WM_WINDOW_TYPE_DOCK) are at the
//                   status-bar level, all others at level 0
//   displays        the RandR monitors, by name atom; asleep is the server-wide state
//                   (linux/screen_sleep.h), the same for every display
//   own windows     top-level windows (root children, and the clients a
//                   window manager lists in _NET_CLIENT_LIST) whose
//                   _NET_WM_PID is the given process; the handle and the
//                   number are the X window id.
//                   X11 has no panel class and no "_setPreventsActivation:",
//                   so no window answers it and the message is never sent
//
// Points are pixels divided by the desktop's Xft.dpi / 96, as the host's own
// screen coordinates are on X11. The connection is made on first use and
// again after the display broke or missed a deadline. The shared X11 layer's
// readers (platform/x11) wait for replies without a deadline, so the requests
// here are sent and waited for through X11Connection. One thread at a time.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/desk/linux/x11_connection.h"
#include "platform/desk/window_server.h"

namespace desk::x11 {

class X11WindowServer final : public WindowServer {
 public:
  // displayName empty: $DISPLAY; `pid` owns the windows windows() lists.
  X11WindowServer(std::string displayName, pid_t pid);
  ~X11WindowServer() override;

  std::optional<std::vector<Screen>> screens(int64_t deadlineNs) override;
  std::optional<std::vector<WindowListEntry>> onScreenWindows(int64_t deadlineNs) override;
  int32_t statusWindowLevel() const override { return statusBarLevel; }
  std::optional<std::vector<DisplayId>> onlineDisplays(size_t maximumCount, int64_t deadlineNs) override;
  std::optional<bool> isAsleep(DisplayId display, int64_t deadlineNs) override;
  std::optional<std::vector<AppWindow>> windows(int64_t deadlineNs) override;
  bool setPreventsActivation(int64_t windowNumber, bool prevents, int64_t deadlineNs) override;

 private:
  struct Monitor {
    DisplayId id;
    int16_t x, y;
    uint16_t width, height;
  };
  struct TopLevel;

  X11Connection* connection(int64_t deadlineNs);
  // Drops the connection when the last call left it out of step.
  void settle();
  std::optional<std::vector<Monitor>> monitors(int64_t deadlineNs);
  // The root's children bottom to top, with what the window list and the
  // own-window list read of each; withClients adds the window manager's
  // clients that are not root children.
  std::optional<std::vector<TopLevel>> topLevels(bool withClients, int64_t deadlineNs);

  X11Connector connector_;
  pid_t pid_;
  std::unique_ptr<X11Connection> connection_;
};

}  // namespace desk::x11
