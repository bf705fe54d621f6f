// CameraPlacement: where the camera bubble sits and how large it is, relative to
// the picture it covers, so that one placement serves a small preview and the
// full-size movie alike. A plain value.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/geometry/rect.h"

namespace recorder {

struct CameraPlacement {
  // Allowed sizes, both ends included.
  static constexpr double sizeRangeMin = 0.12;
  static constexpr double sizeRangeMax = 0.72;
  static constexpr bool inSizeRange(double size) {
    return size >= sizeRangeMin && size <= sizeRangeMax;
  }

  // x and y from 0 to 1 within the picture's free room: x = 0 puts the bubble's
  // left edge on the picture's left edge, y = 0 its top edge on the top edge.
  geometry::Point position{0.06, 0.9};
  // The bubble side as a fraction of the picture's shorter side.
  double size = 0.26;

  friend bool operator==(const CameraPlacement&, const CameraPlacement&) = default;
};

}  // namespace recorder

template <>
struct std::hash<recorder::CameraPlacement> {
  std::size_t operator()(const recorder::CameraPlacement& p) const noexcept {
    const std::hash<double> h;
    // +0.0 folds -0.0 into 0.0 so that equal values hash alike.
    std::size_t seed = h(p.position.x + 0.0);
    seed = seed * 31 + h(p.position.y + 0.0);
    return seed * 31 + h(p.size + 0.0);
  }
};
