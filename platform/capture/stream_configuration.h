// StreamConfiguration: how a stream delivers what its filter selects. A plain
// value read once, when the stream is made.
#pragma once

#include <cstdint>

#include "platform/media/media_time.h"

namespace capture {

// The pixel formats as four-character codes; streams deliver only BGRA.
inline constexpr std::uint32_t pixelFormatBGRA = 0x42475241;  // 'BGRA', 1111970369

struct StreamConfiguration {
  // Pixels of each delivered frame. The content is scaled to fit them with its
  // proportions kept, centred on black where they differ.
  int width = 1920;
  int height = 1080;
  // The shortest time between two frames; zero or invalid: up to 60 a second.
  media::Time minimumFrameInterval = media::Time::zero();
  std::uint32_t pixelFormat = pixelFormatBGRA;
  bool showsCursor = true;

  bool capturesAudio = false;
  bool excludesCurrentProcessAudio = false;
  bool captureMicrophone = false;
  int sampleRate = 48000;  // Hz
  int channelCount = 2;    // system audio; the microphone is always one channel

  // No shadow around a single window's picture. X11 windows have none of their
  // own, so every value gives the same picture there.
  bool ignoreShadowsSingleWindow = false;
};

}  // namespace capture
