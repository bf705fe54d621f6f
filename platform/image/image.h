// Image: an immutable recipe for a picture on an infinite plane with y upwards,
// evaluated only when a Context renders it. Operations return new images that
// share their inputs; nothing is computed or copied when they are made. The
// extent is where the picture may be non-transparent: a buffer's own rectangle,
// or infinite for a constant colour. Copies are cheap and may cross threads.
#pragma once

#include <memory>

#include "platform/geometry/affine_transform.h"
#include "platform/geometry/rect.h"
#include "platform/image/color.h"
#include "platform/image/pixel_buffer.h"

namespace image {

struct Node;

class Image {
 public:
  // Transparent everywhere; its extent is the null rect.
  Image();

  // The buffer's pixels over (0, 0, width, height); its top row is at the top.
  // The buffer is shared, not copied.
  static Image fromBuffer(std::shared_ptr<const PixelBuffer> buffer);
  // One colour over the whole plane.
  static Image color(Color color);
  // `color` inside the rectangle with corners rounded by `radius`, edges
  // anti-aliased; the extent is the rectangle.
  static Image roundedRectangle(const geometry::Rect& extent, float radius, Color color);
  // `input` where `mask` is opaque, `background` where it is transparent, mixed
  // by the mask's alpha between.
  static Image blendWithAlphaMask(const Image& input, const Image& background, const Image& mask);

  // Moved by the transform, sampled bilinearly; outside its extent a buffer
  // reads as transparent, so a scaled buffer's border pixels blend outwards.
  // A transform that collapses the plane gives the empty image.
  Image transformed(const geometry::AffineTransform& transform) const;
  // Only the part inside `rect`. When rendered, a crop edge that falls inside
  // a pixel keeps that whole pixel.
  Image cropped(const geometry::Rect& rect) const;
  // This image drawn over `background` (source over).
  Image composited(const Image& background) const;

  geometry::Rect extent() const;

  // The recipe itself, for the renderer; two images with the same node are the
  // same image.
  const std::shared_ptr<const Node>& node() const { return node_; }

 private:
  explicit Image(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

}  // namespace image
