// PixelBufferPool: hands out buffers of one fixed size and takes them back for
// reuse when their last holder lets go, so that steady per-frame rendering does
// not allocate. Thread-safe: buffers may be made on one thread and released on
// another (an encoder's). Buffers may outlive the pool; they are freed then.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "core/expected.h"
#include "platform/image/image_error.h"
#include "platform/image/pixel_buffer.h"

namespace image {

class PixelBufferPool {
 public:
  // `maximumBuffers` bounds how many buffers may be lent out at once (0: no bound).
  static core::Expected<std::unique_ptr<PixelBufferPool>, ImageError> make(
      int width, int height, std::size_t maximumBuffers = 0);

  PixelBufferPool(const PixelBufferPool&) = delete;
  PixelBufferPool& operator=(const PixelBufferPool&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  // A returned buffer if one is free, else a new one. Its pixels are whatever
  // the last user left: renderers overwrite every pixel.
  core::Expected<std::shared_ptr<PixelBuffer>, ImageError> create();

  // Buffers made so far that are not lent out.
  std::size_t freeCount() const;

 private:
  struct Shelf {
    std::mutex mutex;
    std::vector<std::unique_ptr<PixelBuffer>> free;
    std::size_t lent = 0;
  };

  PixelBufferPool(int width, int height, std::size_t maximumBuffers)
      : width_(width),
        height_(height),
        maximum_(maximumBuffers),
        shelf_(std::make_shared<Shelf>()) {}

  int width_;
  int height_;
  std::size_t maximum_;
  std::shared_ptr<Shelf> shelf_;
};

}  // namespace image
