// ImageError: why an image operation could not produce pixels.
#pragma once

#include <cstdint>

namespace image {

enum class ImageError : std::uint8_t {
  invalidSize,   // a width or height below 1, or too large to address
  sizeMismatch,  // render bounds that do not match the destination buffer
  badBounds,     // render bounds that are empty, infinite or not numbers
  exhausted,     // a pool already lent out all the buffers it may make
  noMemory,      // allocation failed
};

}  // namespace image
