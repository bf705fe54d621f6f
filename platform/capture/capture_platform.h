// CapturePlatform: the screen capture platform and picker a built program uses,
// chosen once at its edge: the simulation scripted through simdesk when
// SIMDESK_SOCKET names one, else the X server DISPLAY names.
#pragma once

#include <memory>

#include "platform/audio/audio_source.h"
#include "platform/capture/content_sharing_picker.h"
#include "platform/capture/screen_capture.h"

namespace capture {

struct CapturePlatform {
  std::shared_ptr<ScreenCapture> screenCapture;
  std::shared_ptr<ContentSharingPicker> picker;
};

// `audio` feeds the X11 streams' sound outputs; the simulation makes its own.
CapturePlatform capturePlatformFromEnvironment(std::shared_ptr<audio::AudioSource> audio);

}  // namespace capture
