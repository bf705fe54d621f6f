// The rasteriser behind Context: walks an Image's recipe once per render and
// turns it into a few pixman operations, each over only the pixels it touches.
// Internal to the image layer. Stateless between calls; one call per thread.
#pragma once

#include "core/expected.h"
#include "platform/geometry/affine_transform.h"
#include "platform/image/image_error.h"
#include "platform/image/node.h"
#include "platform/image/pixel_buffer.h"

namespace image::raster {

// Writes every pixel of `into`: `node` mapped by `toPixels` (image space to the
// buffer's pixel space, y downwards), transparent where it has nothing.
core::Expected<void, ImageError> draw(const Node& node, const geometry::AffineTransform& toPixels,
                                      PixelBuffer& into);

}  // namespace image::raster
