// One media sample with its timing: an encoded packet (passthrough), a decoded
// picture, or a run of PCM audio frames. The payload is reference counted and
// shared by copies of the buffer; a buffer read with "no copy" shares the
// reader's own memory. A buffer may move between threads but is not written by
// two at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/media/media_time.h"
#include "platform/media/media_type.h"

namespace media {

enum class SampleKind { encoded, pixels, pcm };

enum class PixelFormat {
  yuv420BiPlanarVideoRange,  // '420v': 8-bit 4:2:0, luma plane + interleaved chroma plane
  yuv420Planar,              // 8-bit 4:2:0, three planes
  bgra,                      // 32-bit BGRA, one plane
};

enum class PcmFormat { s16, f32 };  // interleaved, native (little) endian

class SampleBuffer {
 public:
  struct Storage;  // the backend's payload

  SampleBuffer(MediaType type, SampleKind kind, std::shared_ptr<Storage> storage);

  // A picture with freshly allocated planes, for writing into.
  static SampleBuffer makePixels(PixelFormat format, int width, int height, Time presentationTime,
                                 Time duration);
  // A BGRA picture over memory that `owner` keeps alive; nothing is copied, and
  // the owner is released once no copy of the buffer or the encoder needs it.
  static SampleBuffer wrapBgra(std::uint8_t* data, int width, int height, int bytesPerRow,
                               std::shared_ptr<const void> owner, Time presentationTime);
  // Interleaved PCM copied from `bytes` (frames x channels samples of `format`).
  static SampleBuffer makePcm(PcmFormat format, int sampleRate, int channelCount,
                              std::span<const uint8_t> bytes, Time presentationTime);

  MediaType mediaType() const { return type_; }
  SampleKind kind() const { return kind_; }
  Time presentationTime() const;
  Time decodeTime() const;  // equals the presentation time for decoded samples
  Time duration() const;    // invalid when unknown
  bool isSync() const;      // a key frame, or any decoded sample

  // Encoded: the packet bytes. Pcm: the interleaved samples.
  std::span<const uint8_t> data() const;

  // Pixels.
  PixelFormat pixelFormat() const;
  int width() const;
  int height() const;
  uint8_t* plane(int index) const;
  int bytesPerRow(int index) const;

  // Pcm.
  PcmFormat pcmFormat() const;
  int64_t frameCount() const;
  int sampleRate() const;
  int channelCount() const;

  Storage& storage() const { return *storage_; }

 private:
  MediaType type_;
  SampleKind kind_;
  std::shared_ptr<Storage> storage_;
};

}  // namespace media
