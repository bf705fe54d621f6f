// CameraShape: the camera bubble's outline and proportions. A plain value, one of
// four cases; their text values are what the command line and the panel use.
// composite() builds a lazy image and renders nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/geometry/rect.h"
#include "platform/image/image.h"
#include "recorder/model/camera_placement.h"

namespace recorder {

class CameraShape {
 public:
  enum Value : std::uint8_t { circle, square, landscape, portrait };

  constexpr CameraShape(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // In the order the panel's menu lists them.
  static constexpr std::array<Value, 4> allCases{circle, square, landscape, portrait};

  // Exactly "circle", "square", "landscape" or "portrait" (case-sensitive).
  static std::optional<CameraShape> fromText(std::string_view text);
  std::string_view text() const;

  // The bubble's rectangle in `picture`. `flipped` says y grows downwards there;
  // either way the same placement gives the same visible spot.
  geometry::Rect frame(const geometry::Rect& picture, const CameraPlacement& placement,
                       bool flipped) const;
  // The corner radius of the bubble's rounded outline for a bubble of `size`.
  double cornerRadius(geometry::Size size) const;

  // `background` with the camera picture `face` drawn into the bubble, cropped
  // to `picture` (y upwards). The face fills the bubble (aspect fill, centred);
  // no border, shadow or mirroring. Shared by the recorder and the live preview.
  image::Image composite(const image::Image& face, const image::Image& background,
                         const geometry::Rect& picture, const CameraPlacement& placement) const;

 private:
  Value value_;
};

}  // namespace recorder

template <>
struct std::hash<recorder::CameraShape> {
  std::size_t operator()(recorder::CameraShape v) const noexcept {
    return std::hash<int>()(static_cast<int>(static_cast<recorder::CameraShape::Value>(v)));
  }
};
