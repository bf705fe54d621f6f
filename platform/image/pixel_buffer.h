// PixelBuffer: one picture in memory, 32 bits per pixel in B, G, R, A byte order
// with premultiplied alpha, the top row first, rows bytesPerRow apart (a multiple
// of 64 so that rows start on cache lines). It owns its memory, or borrows memory
// whose release the producer supplies (a shared-memory segment, a pool's slot).
// Not copyable; share it with std::shared_ptr. Writing while another thread reads
// (renders from an Image made of it) is the caller's race to avoid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/expected.h"
#include "platform/image/image_error.h"

namespace image {

class PixelBuffer {
 public:
  // Fresh, zeroed memory of width x height pixels.
  static core::Expected<PixelBuffer, ImageError> make(int width, int height);
  // Memory the caller owns: `release` runs once when the buffer goes away.
  // `bytesPerRow` must be at least 4 x width and a multiple of 4.
  static core::Expected<PixelBuffer, ImageError> wrap(std::uint8_t* data, int width, int height,
                                                      std::size_t bytesPerRow,
                                                      std::function<void()> release);

  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer();

  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::uint8_t* row(int y) { return data_ + static_cast<std::size_t>(y) * bytesPerRow_; }
  const std::uint8_t* row(int y) const {
    return data_ + static_cast<std::size_t>(y) * bytesPerRow_;
  }
  // The pixel at column x, row y (row 0 on top) as 0xAARRGGBB.
  std::uint32_t pixel(int x, int y) const;

  // The producer's promise that every alpha byte is 255 (a screen or camera
  // frame): the renderer then skips drawing whatever this buffer covers.
  // Breaking the promise shows the backdrop's garbage through, nothing worse.
  bool opaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }

 private:
  PixelBuffer(std::uint8_t* data, int width, int height, std::size_t bytesPerRow,
              std::function<void()> release)
      : data_(data),
        width_(width),
        height_(height),
        bytesPerRow_(bytesPerRow),
        release_(std::move(release)) {}

  std::uint8_t* data_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::size_t bytesPerRow_ = 0;
  std::function<void()> release_;
  bool opaque_ = false;
};

}  // namespace image
