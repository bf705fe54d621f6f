/*
 * Lends out a pool of pictures of the configured size while the input is writing, and passes each
 * filled picture on to that input as a sample that shares its memory.
 */
#include "platform/media/pixel_buffer_adaptor.h"

namespace media {

PixelBufferAdaptor::PixelBufferAdaptor(std::shared_ptr<AssetWriterInput> input,
                                       SourceAttributes attributes)
    : input_(std::move(input)), attributes_(attributes) {}

image::PixelBufferPool* PixelBufferAdaptor::pixelBufferPool() {
  if (!input_->isWriting()) return nullptr;
  // Made on first use; a failure is remembered, so later calls return null without trying again.
  if (!pool_ && !poolFailed_) {
    auto made = image::PixelBufferPool::make(attributes_.width, attributes_.height);
    if (made) {
      pool_ = std::move(*made);
    } else {
      poolFailed_ = true;
    }
  }
  return pool_.get();
}

bool PixelBufferAdaptor::append(std::shared_ptr<image::PixelBuffer> buffer, Time presentationTime) {
  if (!buffer || buffer->width() != attributes_.width || buffer->height() != attributes_.height) {
    return false;
  }
  // Read before the call below, whose arguments may be evaluated in any order, including the one
  // that moves `buffer` away.
  std::uint8_t* data = buffer->data();
  const int width = buffer->width(), height = buffer->height();
  const int bytesPerRow = static_cast<int>(buffer->bytesPerRow());
  return input_->append(SampleBuffer::wrapBgra(data, width, height, bytesPerRow,
                                               std::move(buffer), presentationTime));
}

}  // namespace media
