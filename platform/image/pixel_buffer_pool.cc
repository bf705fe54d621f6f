#include "platform/image/pixel_buffer_pool.h"

#include <new>

namespace image {

core::Expected<std::unique_ptr<PixelBufferPool>, ImageError> PixelBufferPool::make(
    int width, int height, std::size_t maximumBuffers) {
  // Checks the size once so that create() fails only for want of memory or room.
  auto probe = PixelBuffer::make(width, height);
  if (!probe) return core::unexpected(probe.error());
  std::unique_ptr<PixelBufferPool> pool(new PixelBufferPool(width, height, maximumBuffers));
  pool->shelf_->free.push_back(std::make_unique<PixelBuffer>(std::move(*probe)));
  return pool;
}

core::Expected<std::shared_ptr<PixelBuffer>, ImageError> PixelBufferPool::create() {
  std::unique_ptr<PixelBuffer> buffer;
  {
    std::lock_guard<std::mutex> lock(shelf_->mutex);
    if (maximum_ != 0 && shelf_->lent >= maximum_) return core::unexpected(ImageError::exhausted);
    if (!shelf_->free.empty()) {
      buffer = std::move(shelf_->free.back());
      shelf_->free.pop_back();
    }
    ++shelf_->lent;
  }
  if (!buffer) {
    auto made = PixelBuffer::make(width_, height_);
    if (!made) {
      std::lock_guard<std::mutex> lock(shelf_->mutex);
      --shelf_->lent;
      return core::unexpected(made.error());
    }
    buffer = std::make_unique<PixelBuffer>(std::move(*made));
  }
  buffer->setOpaque(false);  // the promise was the last user's
  // The shelf, not the pool, is captured: a buffer released after the pool is
  // gone still finds a living shelf, which dies with the last buffer.
  std::shared_ptr<Shelf> shelf = shelf_;
  PixelBuffer* raw = buffer.release();
  return std::shared_ptr<PixelBuffer>(raw, [shelf](PixelBuffer* returned) {
    std::unique_ptr<PixelBuffer> owned(returned);
    std::lock_guard<std::mutex> lock(shelf->mutex);
    --shelf->lent;
    try {
      shelf->free.push_back(std::move(owned));
    } catch (const std::bad_alloc&) {
      // No room to shelve it: the buffer is simply freed.
    }
  });
}

std::size_t PixelBufferPool::freeCount() const {
  std::lock_guard<std::mutex> lock(shelf_->mutex);
  return shelf_->free.size();
}

}  // namespace image
