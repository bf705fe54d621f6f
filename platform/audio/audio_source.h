// AudioSource starts captures of the machine's sound; AudioCapture is one that
// runs. Samples arrive as PCM sample buffers of audio_input.h's layout, each
// stamped with the host-clock time of its first frame (core::hostTimeNanoseconds,
// the clock video frames are stamped on), rising from buffer to buffer.
//
// Threading: start() may be called from any thread except `queue`'s and blocks
// until the capture runs or has failed. Both handlers run on `queue`, which
// must outlive the capture. After stop() (or the destructor) returns no
// handler starts again and the capture's threads and descriptors are gone; a
// handler already running on the queue finishes. `ended` runs at most once,
// after the last `samples`, and never after stop().
#pragma once

#include <functional>
#include <memory>

#include "core/expected.h"
#include "core/serial_queue.h"
#include "platform/audio/audio_error.h"
#include "platform/audio/audio_input.h"
#include "platform/media/sample_buffer.h"

namespace audio {

struct AudioHandlers {
  std::function<void(media::SampleBuffer)> samples;
  // The capture ended by itself: the server went away or dropped the stream.
  std::function<void(AudioError)> ended;
};

class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
  // Idempotent; any thread, the queue's own included.
  virtual void stop() = 0;
};

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual core::Expected<std::unique_ptr<AudioCapture>, AudioError> start(
      AudioInput input, core::SerialQueue& queue, AudioHandlers handlers) = 0;
};

}  // namespace audio
