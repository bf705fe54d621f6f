// PixelBufferAdaptor: feeds an encoding video input with BGRA pictures rendered
// into buffers of its own pool, so that a live recording neither allocates nor
// copies a picture per frame before the encoder converts it.
//
// Threading: create it before the writer starts; afterwards pixelBufferPool and
// append are called from the input's one feeding thread. Pool buffers may be
// released on any thread.
#pragma once

#include <memory>

#include "platform/image/pixel_buffer.h"
#include "platform/image/pixel_buffer_pool.h"
#include "platform/media/asset_writer.h"
#include "platform/media/media_time.h"

namespace media {

class PixelBufferAdaptor {
 public:
  // The pictures handed to append: 32-bit BGRA of this size.
  struct SourceAttributes {
    int width = 0;   // pixels
    int height = 0;  // pixels
  };

  PixelBufferAdaptor(std::shared_ptr<AssetWriterInput> input, SourceAttributes attributes);
  PixelBufferAdaptor(const PixelBufferAdaptor&) = delete;
  PixelBufferAdaptor& operator=(const PixelBufferAdaptor&) = delete;

  const std::shared_ptr<AssetWriterInput>& assetWriterInput() const { return input_; }

  // Absent until the input's writer is writing, and again once it stopped.
  image::PixelBufferPool* pixelBufferPool();

  // Appends `buffer` (which must be of the source size) at `presentationTime`;
  // false when the input refuses it. The buffer goes back to the pool once the
  // encoder has taken its pixels.
  bool append(std::shared_ptr<image::PixelBuffer> buffer, Time presentationTime);

 private:
  std::shared_ptr<AssetWriterInput> input_;
  SourceAttributes attributes_;
  std::unique_ptr<image::PixelBufferPool> pool_;
  bool poolFailed_ = false;
};

}  // namespace media
