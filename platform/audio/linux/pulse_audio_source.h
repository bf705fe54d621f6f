// PulseAudioSource: sound capture from a PulseAudio server (or PipeWire's
// Pulse server) through libpulse. System audio is the monitor of the default
// sink, the microphone the default source; both are resolved when a capture
// starts. Each capture has its own connection and its own mainloop thread, so
// one dying server ends each capture with serverGone and nothing waits on it.
// This process plays no sound, so the monitor carries none of its own.
//
// The source itself holds nothing; it may be shared between threads.
#pragma once

#include <chrono>
#include <string>

#include "platform/audio/audio_source.h"

namespace audio::linux_audio {

class PulseAudioSource final : public AudioSource {
 public:
  // Generous for a loaded machine; a server that takes longer to connect or
  // to start a stream counts as not answering.
  static constexpr std::chrono::milliseconds defaultAnswerTimeout{10'000};

  // `server` is a libpulse server string ("unix:<socket path>"); empty for the
  // server the environment names (PULSE_SERVER, else the user's own).
  explicit PulseAudioSource(std::string server = {},
                            std::chrono::milliseconds answerTimeout = defaultAnswerTimeout);

  core::Expected<std::unique_ptr<AudioCapture>, AudioError> start(AudioInput input,
                                                                  core::SerialQueue& queue,
                                                                  AudioHandlers handlers) override;

 private:
  std::string server_;
  std::chrono::milliseconds answerTimeout_;
};

// Sends libpulse's own log lines nowhere instead of standard error. Once per
// process, before the first connection; later calls do nothing.
void silenceLibpulse();

}  // namespace audio::linux_audio
