/*
 * Gives the camera bubble its text, rectangle and radius, and draws the camera into it. The other
 * geometry rests on frame(): composite() takes the bubble from it with y upwards, fits the face to
 * that rectangle and masks it with cornerRadius().
 */
#include "recorder/model/camera_shape.h"

#include <algorithm>

namespace recorder {

namespace {
// Indexed by Value, so the order must match the enum.
constexpr std::array<std::string_view, 4> shapeTexts{"circle", "square", "landscape", "portrait"};
}  // namespace

std::optional<CameraShape> CameraShape::fromText(std::string_view text) {
  for (Value v : allCases) {
    if (shapeTexts[v] == text) return CameraShape(v);
  }
  return std::nullopt;
}

std::string_view CameraShape::text() const { return shapeTexts[value_]; }

geometry::Rect CameraShape::frame(const geometry::Rect& picture, const CameraPlacement& placement,
                                  bool flipped) const {
  // On a 1000 x 500 picture, size 0.26 gives s = 130 and a landscape bubble of 156 x 117.
  const double s = placement.size * std::min(picture.width(), picture.height());
  double w = s, h = s;
  if (value_ == landscape) {
    w = 1.2 * s;
    h = 0.9 * s;
  } else if (value_ == portrait) {
    w = 0.9 * s;
    h = 1.2 * s;
  }
  const double x = picture.minX() + placement.position.x * (picture.width() - w);
  // The position counts from the top, so where y grows upwards 0.9 becomes 0.1 of the free room.
  const double f = flipped ? placement.position.y : 1 - placement.position.y;
  const double y = picture.minY() + f * (picture.height() - h);
  return geometry::Rect(x, y, w, h);
}

double CameraShape::cornerRadius(geometry::Size size) const {
  return (value_ == circle ? 0.5 : 0.18) * std::min(size.width, size.height);
}

image::Image CameraShape::composite(const image::Image& face, const image::Image& background,
                                    const geometry::Rect& picture,
                                    const CameraPlacement& placement) const {
  const geometry::Rect bubble = frame(picture, placement, false);
  const geometry::Rect camera = face.extent();
  // The larger ratio covers the bubble: 1280 x 720 into 200 x 200 scales by 200 / 720, and the
  // overflow at the sides is cropped below.
  const double k = std::max(bubble.width() / camera.width(), bubble.height() / camera.height());
  const image::Image scaled = face.transformed(geometry::AffineTransform::scale(k, k));
  const geometry::Rect s = scaled.extent();
  // The centres are matched after scaling because scaling also moves the extent.
  const image::Image moved = scaled.transformed(
      geometry::AffineTransform::translation(bubble.midX() - s.midX(), bubble.midY() - s.midY()));
  const image::Image mask = image::Image::roundedRectangle(
      bubble, static_cast<float>(cornerRadius(bubble.size)), image::Color::white());
  return image::Image::blendWithAlphaMask(moved.cropped(bubble), background, mask).cropped(picture);
}

}  // namespace recorder
