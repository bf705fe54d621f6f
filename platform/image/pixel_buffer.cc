/*
 * Allocates or adopts pixel memory and ties it to a release callback. make and wrap check the
 * dimensions, then give pointer and callback to the same private constructor, so the rest of the
 * class need not know where the memory came from. A move carries the callback along and empties
 * the source, so one object at a time is responsible for the release.
 */
#include "platform/image/pixel_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace image {

namespace {
constexpr std::size_t rowAlignment = 64;
// Keeps every byte offset well inside what pixman's 32-bit strides address.
constexpr int largestSide = 1 << 15;
}  // namespace

core::Expected<PixelBuffer, ImageError> PixelBuffer::make(int width, int height) {
  if (width < 1 || height < 1 || width > largestSide || height > largestSide) {
    return core::unexpected(ImageError::invalidSize);
  }
  // Rounds the row up to the alignment: 3 pixels need 12 bytes and get 64, 17 need 68 and get 128.
  // The total is then a multiple of 64 as well, as aligned_alloc expects.
  const std::size_t bytesPerRow =
      (static_cast<std::size_t>(width) * 4 + rowAlignment - 1) / rowAlignment * rowAlignment;
  const std::size_t bytes = bytesPerRow * static_cast<std::size_t>(height);
  void* memory = std::aligned_alloc(rowAlignment, bytes);
  if (memory == nullptr) return core::unexpected(ImageError::noMemory);
  std::memset(memory, 0, bytes);
  return PixelBuffer(static_cast<std::uint8_t*>(memory), width, height, bytesPerRow,
                     [memory] { std::free(memory); });
}

core::Expected<PixelBuffer, ImageError> PixelBuffer::wrap(std::uint8_t* data, int width, int height,
                                                          std::size_t bytesPerRow,
                                                          std::function<void()> release) {
  // On refusal `release` is not called, so the memory stays the caller's to free.
  if (data == nullptr || width < 1 || height < 1 || width > largestSide || height > largestSide ||
      bytesPerRow < static_cast<std::size_t>(width) * 4 || bytesPerRow % 4 != 0 ||
      bytesPerRow > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return core::unexpected(ImageError::invalidSize);
  }
  return PixelBuffer(data, width, height, bytesPerRow, std::move(release));
}

// A moved-from std::function has an unspecified value, so release_ is explicitly exchanged for
// null; otherwise the source's destructor might release the memory again.
PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      bytesPerRow_(std::exchange(other.bytesPerRow_, 0)),
      release_(std::exchange(other.release_, nullptr)),
      opaque_(std::exchange(other.opaque_, false)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    // The old memory goes first, while its callback is still held; the lines below overwrite it.
    if (release_) release_();
    data_ = std::exchange(other.data_, nullptr);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    bytesPerRow_ = std::exchange(other.bytesPerRow_, 0);
    release_ = std::exchange(other.release_, nullptr);
    opaque_ = std::exchange(other.opaque_, false);
  }
  return *this;
}

PixelBuffer::~PixelBuffer() {
  if (release_) release_();
}

// Coordinates are not checked: x and y must lie within the buffer.
std::uint32_t PixelBuffer::pixel(int x, int y) const {
  const std::uint8_t* p = row(y) + static_cast<std::size_t>(x) * 4;
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

}  // namespace image
