// ToneAudioSource: a sound source that plays a scripted sine tone in real
// time, in buffers of a fixed length stamped with the host clock, and can be
// scripted to refuse to start or to end after a number of buffers, as a
// server that goes away does. Each capture has its own thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/audio/audio_source.h"

namespace audio::sim {

struct ToneScript {
  double frequencyHertz = 440;
  float amplitude = 0.25f;         // of full scale, on every channel
  int64_t framesPerBuffer = 480;   // 10 ms
  std::optional<AudioError> startError;
  // After this many buffers the capture ends with `endError`.
  std::optional<int64_t> buffersBeforeEnd;
  AudioError endError{AudioError::Kind::serverGone, "the simulated server went away"};
};

class ToneAudioSource final : public AudioSource {
 public:
  ToneAudioSource(ToneScript systemAudio, ToneScript microphone);

  core::Expected<std::unique_ptr<AudioCapture>, AudioError> start(AudioInput input,
                                                                  core::SerialQueue& queue,
                                                                  AudioHandlers handlers) override;

 private:
  ToneScript systemAudio_;
  ToneScript microphone_;
};

}  // namespace audio::sim
