/*
 * Builds samples on top of FFmpeg frames and answers questions about them. Each factory fills a
 * Storage with a frame and its times, then hands it to the private constructor along with the
 * media type and kind. The accessors read that Storage back, and the kind tells whether the
 * payload is in the packet or in the frame.
 */
#include "platform/media/sample_buffer.h"

#include <cstring>

#include "platform/media/linux/sample_storage.h"

namespace media {

// Has no default label, so a compiler can warn when a new format lacks a case; a value outside the
// enum falls through to AV_PIX_FMT_NONE.
AVPixelFormat avPixelFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::yuv420BiPlanarVideoRange: return AV_PIX_FMT_NV12;
    case PixelFormat::yuv420Planar: return AV_PIX_FMT_YUV420P;
    case PixelFormat::bgra: return AV_PIX_FMT_BGRA;
  }
  return AV_PIX_FMT_NONE;
}

SampleBuffer::SampleBuffer(MediaType type, SampleKind kind, std::shared_ptr<Storage> storage)
    : type_(type), kind_(kind), storage_(std::move(storage)) {}

// Allocates the planes but leaves their pixels unset; they are filled through plane() and
// bytesPerRow().
SampleBuffer SampleBuffer::makePixels(PixelFormat format, int width, int height,
                                      Time presentationTime, Time duration) {
  auto storage = std::make_shared<Storage>();
  storage->frame = ffmpeg::makeFrame();
  AVFrame* frame = storage->frame.get();
  frame->format = avPixelFormat(format);
  frame->width = width;
  frame->height = height;
  // Needs the format and size set above. The 0 lets FFmpeg choose the alignment, so a row can be
  // longer than its pixels.
  if (av_frame_get_buffer(frame, 0) < 0) throw std::bad_alloc();
  storage->pixelFormat = format;
  storage->presentationTime = presentationTime;
  storage->decodeTime = presentationTime;
  storage->duration = duration;
  return SampleBuffer(MediaType::video, SampleKind::pixels, std::move(storage));
}

// Copies no pixels: `owner` keeps `data` alive for as long as FFmpeg holds a reference. The
// duration stays invalid, as none is given.
SampleBuffer SampleBuffer::wrapBgra(std::uint8_t* data, int width, int height, int bytesPerRow,
                                    std::shared_ptr<const void> owner, Time presentationTime) {
  auto storage = std::make_shared<Storage>();
  storage->frame = ffmpeg::makeFrame();
  AVFrame* frame = storage->frame.get();
  frame->format = AV_PIX_FMT_BGRA;
  frame->width = width;
  frame->height = height;
  frame->data[0] = data;
  frame->linesize[0] = bytesPerRow;
  // A reference-counted frame, so that FFmpeg references the memory rather than
  // copying it; the owner dies with the last reference.
  auto* keeper = new std::shared_ptr<const void>(std::move(owner));
  // The callback frees `keeper`, and with it this hold on the owner, when the last reference goes.
  // The read-only flag makes FFmpeg's make-writable calls copy the pixels rather than change the
  // owner's memory.
  frame->buf[0] = av_buffer_create(
      data, static_cast<size_t>(bytesPerRow) * height,
      [](void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<const void>*>(opaque); },
      keeper, AV_BUFFER_FLAG_READONLY);
  if (!frame->buf[0]) {
    // Without a buffer the callback will never run, so the owner must be released here.
    delete keeper;
    throw std::bad_alloc();
  }
  storage->pixelFormat = PixelFormat::bgra;
  storage->presentationTime = presentationTime;
  storage->decodeTime = presentationTime;
  return SampleBuffer(MediaType::video, SampleKind::pixels, std::move(storage));
}

// Copies interleaved samples, which is why a single plane, data[0], holds every channel. `bytes`
// should hold at least one whole frame, since FFmpeg allocates no buffer for zero samples.
SampleBuffer SampleBuffer::makePcm(PcmFormat format, int sampleRate, int channelCount,
                                   std::span<const uint8_t> bytes, Time presentationTime) {
  auto storage = std::make_shared<Storage>();
  storage->frame = ffmpeg::makeFrame();
  AVFrame* frame = storage->frame.get();
  const int bytesPerSample = format == PcmFormat::s16 ? 2 : 4;
  frame->format = format == PcmFormat::s16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
  frame->sample_rate = sampleRate;
  av_channel_layout_default(&frame->ch_layout, channelCount);
  // Rounds down to whole frames: 4803 bytes of 16-bit stereo make 4803 / 4 = 1200 frames, and the
  // copy below leaves out the last 3 bytes. At 48000 Hz the duration is then 1200/48000, or 25 ms.
  frame->nb_samples = static_cast<int>(bytes.size() / (bytesPerSample * channelCount));
  if (av_frame_get_buffer(frame, 0) < 0) throw std::bad_alloc();
  std::memcpy(frame->data[0], bytes.data(),
              static_cast<size_t>(frame->nb_samples) * bytesPerSample * channelCount);
  storage->pcmFormat = format;
  storage->presentationTime = presentationTime;
  storage->decodeTime = presentationTime;
  storage->duration = Time{frame->nb_samples, sampleRate};
  return SampleBuffer(MediaType::audio, SampleKind::pcm, std::move(storage));
}

Time SampleBuffer::presentationTime() const { return storage_->presentationTime; }
Time SampleBuffer::decodeTime() const { return storage_->decodeTime; }
Time SampleBuffer::duration() const { return storage_->duration; }
bool SampleBuffer::isSync() const { return storage_->sync; }

// A view into the sample's own storage, not a copy, so it must not outlive that storage. Pictures
// give an empty span, as their planes are reached through plane().
std::span<const uint8_t> SampleBuffer::data() const {
  if (kind_ == SampleKind::encoded) {
    return {storage_->packet->data, static_cast<size_t>(storage_->packet->size)};
  }
  if (kind_ == SampleKind::pcm) {
    const AVFrame* f = storage_->frame.get();
    // Counted from the samples rather than taken from linesize, which may include alignment
    // padding.
    const size_t bytes = static_cast<size_t>(f->nb_samples) * f->ch_layout.nb_channels *
                         av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format));
    return {f->data[0], bytes};
  }
  return {};
}

// Means something only for pictures; other samples report the Storage default, yuv420Planar.
PixelFormat SampleBuffer::pixelFormat() const { return storage_->pixelFormat; }
int SampleBuffer::width() const { return storage_->frame ? storage_->frame->width : 0; }
int SampleBuffer::height() const { return storage_->frame ? storage_->frame->height : 0; }
// Needs a sample with a frame: unlike width() and height(), this and bytesPerRow() don't check for
// one, and an encoded sample has none.
uint8_t* SampleBuffer::plane(int index) const { return storage_->frame->data[index]; }
int SampleBuffer::bytesPerRow(int index) const { return storage_->frame->linesize[index]; }

PcmFormat SampleBuffer::pcmFormat() const { return storage_->pcmFormat; }
// Counts samples per channel, so 1200 for 1200 stereo pairs. The kind is checked first because an
// encoded sample has no frame to read.
int64_t SampleBuffer::frameCount() const {
  return kind_ == SampleKind::pcm ? storage_->frame->nb_samples : 0;
}
int SampleBuffer::sampleRate() const {
  return kind_ == SampleKind::pcm ? storage_->frame->sample_rate : 0;
}
int SampleBuffer::channelCount() const {
  return kind_ == SampleKind::pcm ? storage_->frame->ch_layout.nb_channels : 0;
}

}  // namespace media
