// The two sound inputs a recording takes, and the one PCM layout every audio
// backend delivers them in, so that a movie writer takes the samples as they
// come: 48 kHz, 32-bit float, interleaved.
#pragma once

namespace audio {

enum class AudioInput {
  systemAudio,  // what the machine plays: two channels
  microphone,   // the default input: one channel
};

constexpr int sampleRateHertz = 48000;

constexpr int channelCount(AudioInput input) { return input == AudioInput::systemAudio ? 2 : 1; }

}  // namespace audio
