// Context: renders Images into pixels. It keeps nothing between renders: every
// render evaluates the recipe afresh into the destination (and a few scratch
// images that die with the call), so `cacheIntermediates` off costs nothing and
// on changes nothing. A Context has no mutable state; any thread may use it.
#pragma once

#include "core/expected.h"
#include "platform/geometry/rect.h"
#include "platform/image/image.h"
#include "platform/image/image_error.h"
#include "platform/image/pixel_buffer.h"

namespace image {

class Context {
 public:
  struct Options {
    // Whether intermediate results may be kept for later renders. This
    // renderer never keeps any; the option is accepted so that callers state
    // what they rely on.
    bool cacheIntermediates = true;
  };

  Context() = default;
  explicit Context(Options options) : options_(options) {}

  // Renders the part of `image` inside `bounds` (image space, y upwards) into
  // every pixel of `into`, whose size must equal the bounds' size; the top of
  // the bounds lands on row 0. Pixels where the image has nothing become
  // transparent black.
  core::Expected<void, ImageError> render(const Image& image, PixelBuffer& into,
                                          const geometry::Rect& bounds) const;

  // A new picture of the part of `image` inside `from`, widened to whole pixels.
  core::Expected<PixelBuffer, ImageError> createImage(const Image& image,
                                                      const geometry::Rect& from) const;

  const Options& options() const { return options_; }

 private:
  Options options_;
};

}  // namespace image
