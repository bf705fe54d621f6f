// Screens: the window server's screen list, primary first, with each screen's
// frame and the auxiliary areas beside a camera housing, in points in the
// window server's global coordinates (origin at the bottom-left of the
// primary screen, y upwards).
//
// Threading: one thread at a time per object. Every call gives up by its
// deadline (ns of uptime) and then answers nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/geometry/rect.h"

namespace desk {

struct Screen {
  geometry::Rect frame;
  // Empty (no width or height) on a screen without a camera housing.
  geometry::Rect auxiliaryTopLeftArea;
  geometry::Rect auxiliaryTopRightArea;
  // The device description's screen number; nullopt when that entry is
  // missing or not a number.
  std::optional<uint32_t> number;
};

class Screens {
 public:
  virtual ~Screens() = default;
  // nullopt when the window server did not answer by the deadline.
  virtual std::optional<std::vector<Screen>> screens(int64_t deadlineNs) = 0;
};

}  // namespace desk
