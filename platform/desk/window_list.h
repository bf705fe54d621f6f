// WindowList: the on-screen windows of every application, front to back, as
// the window server lists them, and the level of status-bar windows.
//
// An entry keeps what the server gave: a field it did not give (or gave in
// another form) is nullopt, and the reader decides what that means.
// Threading: one thread at a time per object; calls give up by their
// deadline (ns of uptime).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/geometry/rect.h"

namespace desk {

struct WindowListEntry {
  std::optional<int32_t> layer;
  std::optional<int64_t> number;
  // Top-left origin at the primary display, y downwards, in points.
  std::optional<geometry::Rect> bounds;
  std::optional<pid_t> ownerPid;
};

// The status-bar level of the desk the window addon was written for; a
// backend without window levels of its own puts its status-bar windows there.
inline constexpr int32_t statusBarLevel = 25;

class WindowList {
 public:
  virtual ~WindowList() = default;
  // nullopt when there is no list (no window server, or no answer by the deadline).
  virtual std::optional<std::vector<WindowListEntry>> onScreenWindows(int64_t deadlineNs) = 0;
  // The layer of status-bar windows (menu-bar extras and the like).
  virtual int32_t statusWindowLevel() const = 0;
};

}  // namespace desk
