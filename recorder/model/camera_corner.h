// CameraCorner: the four corners of the camera bubble by which the user resizes
// it in the framing view. All rectangles here are in a y-downwards space.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/geometry/rect.h"
#include "recorder/model/camera_placement.h"
#include "recorder/model/camera_shape.h"

namespace recorder {

class CameraCorner {
 public:
  enum Value : std::uint8_t { topLeft, topRight, bottomLeft, bottomRight };

  constexpr CameraCorner(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  static constexpr std::array<Value, 4> allCases{topLeft, topRight, bottomLeft, bottomRight};

  constexpr bool left() const { return value_ == topLeft || value_ == bottomLeft; }
  constexpr bool top() const { return value_ == topLeft || value_ == topRight; }

  // This corner of `rect`.
  geometry::Point point(const geometry::Rect& rect) const;
  // The placement after dragging this corner by `drag` since the drag began,
  // the opposite corner staying fixed; size and position stay in range.
  CameraPlacement resize(const CameraPlacement& placement, CameraShape shape,
                         const geometry::Rect& picture, geometry::Point drag) const;

 private:
  Value value_;
};

}  // namespace recorder

template <>
struct std::hash<recorder::CameraCorner> {
  std::size_t operator()(recorder::CameraCorner v) const noexcept {
    return std::hash<int>()(static_cast<int>(static_cast<recorder::CameraCorner::Value>(v)));
  }
};
