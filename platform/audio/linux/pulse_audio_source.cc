#include "platform/audio/linux/pulse_audio_source.h"

namespace audio::linux_audio {

PulseAudioSource::PulseAudioSource(std::string server) : server_(std::move(server)) {}

core::Expected<std::unique_ptr<AudioCapture>, AudioError> PulseAudioSource::start(AudioInput,
                                                                                  core::SerialQueue&,
                                                                                  AudioHandlers) {
  return core::unexpected(AudioError{AudioError::Kind::serverUnavailable, "not built yet"});
}

void silenceLibpulse() {}

}  // namespace audio::linux_audio
