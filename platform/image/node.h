// Node: one step of an Image's recipe. Internal to the image layer: the Image
// operations build nodes, the rasteriser reads them. Immutable once made.
#pragma once

#include <memory>

#include "platform/geometry/affine_transform.h"
#include "platform/geometry/rect.h"
#include "platform/image/pixel_buffer.h"

namespace image {

// A colour with premultiplied components from 0 to 1.
struct Premultiplied {
  double red = 0, green = 0, blue = 0, alpha = 0;
};

struct Node {
  enum class Kind {
    empty,           // transparent
    buffer,          // `pixels` over (0, 0, w, h)
    color,           // `fill` everywhere
    transform,       // `first` moved by `transform`
    crop,            // `first` inside `rect`
    over,            // `first` over `second`
    roundedRect,     // `fill` inside `rect` with corners of `radius`
    blendAlphaMask,  // `first` (input) and `second` (background) mixed by `third`'s alpha
  };

  Kind kind = Kind::empty;
  geometry::Rect extent = geometry::Rect::null();
  std::shared_ptr<const PixelBuffer> pixels;
  Premultiplied fill;
  geometry::AffineTransform transform;
  geometry::Rect rect;
  double radius = 0;
  std::shared_ptr<const Node> first, second, third;
};

}  // namespace image
