// StreamSample: one thing a stream delivers, a screen frame or a run of sound,
// stamped with the host clock (CLOCK_MONOTONIC, the clock of
// core::hostTimeNanoseconds). A screen sample carries its frame status and,
// for a complete frame, the picture: BGRA, opaque, at the configured size. The
// picture is shared, never written again once delivered. Copies are cheap and
// may cross threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/image/pixel_buffer.h"
#include "platform/media/media_time.h"
#include "platform/media/sample_buffer.h"

namespace capture {

enum class StreamOutputType { screen, audio, microphone };

// The platform's frame statuses, with its numbers.
enum class FrameStatus {
  complete = 0,   // a new picture
  idle = 1,       // nothing changed since the last picture: no picture
  blank = 2,      // nothing to show
  suspended = 3,  // the source cannot be captured for now
  started = 4,    // the first sample of a stream, no picture
  stopped = 5,    // the source went away; no more pictures follow
};

class StreamSample {
 public:
  // `status` absent: a sample without status, which receivers ignore.
  static StreamSample screen(std::optional<FrameStatus> status,
                             std::shared_ptr<const image::PixelBuffer> picture,
                             std::int64_t presentationTimeNanoseconds) {
    StreamSample sample;
    sample.status_ = status;
    sample.picture_ = std::move(picture);
    sample.presentationNs_ = presentationTimeNanoseconds;
    return sample;
  }
  // PCM whose presentation time is on the host clock.
  static StreamSample sound(media::SampleBuffer pcm) {
    StreamSample sample;
    sample.presentationNs_ =
        pcm.presentationTime().convertScale(nanosecondsPerSecond).value;
    sample.sound_.emplace(std::move(pcm));
    return sample;
  }

  // Screen samples only.
  std::optional<FrameStatus> frameStatus() const { return status_; }
  // The picture of a complete frame; null for every other status and for sound.
  const std::shared_ptr<const image::PixelBuffer>& imageBuffer() const { return picture_; }
  // Sound samples only: interleaved PCM, 48 kHz by default.
  const std::optional<media::SampleBuffer>& soundBuffer() const { return sound_; }

  std::int64_t presentationTimeNanoseconds() const { return presentationNs_; }
  media::Time presentationTime() const { return {presentationNs_, nanosecondsPerSecond}; }

 private:
  static constexpr std::int32_t nanosecondsPerSecond = 1'000'000'000;
  StreamSample() = default;

  std::optional<FrameStatus> status_;
  std::shared_ptr<const image::PixelBuffer> picture_;
  std::optional<media::SampleBuffer> sound_;
  std::int64_t presentationNs_ = 0;
};

}  // namespace capture
