// PictureLayout: how one captured source (measured in points, with a pixels per
// point scale) maps onto the movie's canvas: the canvas, the size the source is
// captured at, and whether it is fitted onto a black canvas of a chosen format.
// A plain value; place() builds a lazy image and renders nothing.
#pragma once

#include <optional>

#include "platform/geometry/rect.h"
#include "platform/image/image.h"
#include "recorder/model/video_format.h"

namespace recorder {

class PictureLayout {
 public:
  // The layout of a zero-sized source at scale 1 without a format: 2 x 2.
  PictureLayout() : PictureLayout(geometry::Size{0, 0}, 1, std::nullopt) {}
  // Total: every finite input gives a layout.
  PictureLayout(geometry::Size source, double scale, std::optional<VideoFormat> format);

  // The movie's picture in pixels; its origin is (0, 0).
  const geometry::Rect& canvas() const { return canvas_; }
  // Never larger than the canvas.
  const geometry::Size& capture() const { return capture_; }
  bool fitted() const { return fitted_; }

  // The frame as it is written: unchanged when not fitted, else scaled to fit,
  // centred on whole pixels over black, and cropped to the canvas.
  image::Image place(const image::Image& frame) const;

  friend bool operator==(const PictureLayout&, const PictureLayout&) = default;

 private:
  geometry::Rect canvas_;
  geometry::Size capture_;
  bool fitted_ = false;
};

}  // namespace recorder
