/*
 * Checks the requested rectangle, builds the flip from image space to buffer rows, and hands the
 * image's node to the rasteriser. createImage rounds its rectangle out to whole pixels, allocates
 * a buffer of that size and goes through render, so both entry points share one drawing path.
 * Failures come back as an ImageError.
 */
#include "platform/image/context.h"

#include <cmath>

#include "platform/image/node.h"
#include "platform/image/raster.h"

namespace image {

namespace {

bool usable(const geometry::Rect& r) {
  return !r.isNull() && !r.isEmpty() && !r.isInfinite() && std::isfinite(r.origin.x) &&
         std::isfinite(r.origin.y) && std::isfinite(r.size.width) && std::isfinite(r.size.height);
}

}  // namespace

core::Expected<void, ImageError> Context::render(const Image& image, PixelBuffer& into,
                                                 const geometry::Rect& bounds) const {
  if (!usable(bounds)) return core::unexpected(ImageError::badBounds);
  if (bounds.width() != into.width() || bounds.height() != into.height()) {
    return core::unexpected(ImageError::sizeMismatch);
  }
  // Image space (y upwards) to the buffer's pixels (row 0 on top).
  const geometry::AffineTransform toPixels{1, 0, 0, -1, -bounds.minX(), bounds.maxY()};
  return raster::draw(*image.node(), toPixels, into);
}

core::Expected<PixelBuffer, ImageError> Context::createImage(const Image& image,
                                                             const geometry::Rect& from) const {
  if (!usable(from)) return core::unexpected(ImageError::badBounds);
  // Widening comes before allocating, so that buffer and bounds agree in size as render demands: x
  // from 0.5 to 2.5 becomes 0 to 3, a width of 3.
  const geometry::Rect whole = from.integral();
  // Tested before the casts to int below, since converting a value outside int's range is
  // undefined.
  if (whole.width() > 1 << 15 || whole.height() > 1 << 15) {
    return core::unexpected(ImageError::invalidSize);
  }
  auto picture =
      PixelBuffer::make(static_cast<int>(whole.width()), static_cast<int>(whole.height()));
  if (!picture) return picture;
  auto rendered = render(image, *picture, whole);
  if (!rendered) return core::unexpected(rendered.error());
  return picture;
}

}  // namespace image
