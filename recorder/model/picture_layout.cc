/*
 * Works out a movie's canvas and capture size once, in the constructor, and then fits frames to
 * that canvas. Without a format the canvas takes the source's shape and place() passes frames
 * through; with one, the canvas is the format's and place() scales, centres and crops.
 */
#include "recorder/model/picture_layout.h"

#include <algorithm>
#include <cmath>

#include "recorder/model/even_size.h"

namespace recorder {

PictureLayout::PictureLayout(geometry::Size source, double scale,
                             std::optional<VideoFormat> format) {
  // Sides below 1 count as 1, which keeps the divisions below defined for a zero-sized source.
  const double sw = std::max(source.width, 1.0);
  const double sh = std::max(source.height, 1.0);
  if (!format) {
    // The source's own shape at its native density, the longer side at most 1920.
    const double k = std::min(1920 / std::max(sw, sh), scale);
    // 1000 x 700 at scale 2 gets k = 1.92, so 1920 x 1344.
    const auto w = static_cast<double>(evenSizeTruncated(sw * k));
    const auto h = static_cast<double>(evenSizeTruncated(sh * k));
    canvas_ = geometry::Rect(0, 0, w, h);
    capture_ = {w, h};
    fitted_ = false;
    return;
  }
  const geometry::Size pixels = format->pixels();
  canvas_ = geometry::Rect(0, 0, pixels.width, pixels.height);
  // The largest size that fits the canvas without exceeding native density.
  const double fit = std::min(pixels.width / sw, pixels.height / sh);
  // Very small, zero or negative scales count as 0.01: 1000 x 700 becomes 10 x 7, then 10 x 6.
  const double k = scale > 0.01 ? std::min(fit, scale) : std::min(fit, 0.01);
  capture_ = {std::min(pixels.width, static_cast<double>(evenSizeRounded(sw * k))),
              std::min(pixels.height, static_cast<double>(evenSizeRounded(sh * k)))};
  fitted_ = true;
}

image::Image PictureLayout::place(const image::Image& frame) const {
  const geometry::Rect extent = frame.extent();
  // An empty extent would divide by zero below.
  if (!fitted_ || extent.width() <= 0 || extent.height() <= 0) return frame;
  const double cw = canvas_.width(), ch = canvas_.height();
  const double s = std::min(cw / extent.width(), ch / extent.height());
  image::Image picture = frame;
  // A size within 2 pixels of the canvas is kept: rescaling it would only blur.
  const bool nearly = std::fabs(extent.width() * s - extent.width()) <= 2 &&
                      std::fabs(extent.height() * s - extent.height()) <= 2;
  if (s != 1 && !nearly) picture = picture.transformed(geometry::AffineTransform::scale(s, s));
  const geometry::Rect e = picture.extent();
  // Subtracting minX cancels the frame's own origin; floor keeps the shift on whole pixels.
  const double tx = std::floor((cw - e.width()) * 0.5) - e.minX();
  const double ty = std::floor((ch - e.height()) * 0.5) - e.minY();
  picture = picture.transformed(geometry::AffineTransform::translation(tx, ty));
  const image::Image black = image::Image::color(image::Color::black()).cropped(canvas_);
  return picture.composited(black).cropped(canvas_);
}

}  // namespace recorder
