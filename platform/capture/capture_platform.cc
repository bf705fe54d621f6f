/*
 * Picks the capture backend from the environment and returns the screen capture and picker as a
 * matching pair.
 */
#include "platform/capture/capture_platform.h"

#include <cstdlib>

#include "platform/capture/linux/x11_picker.h"
#include "platform/capture/linux/x11_screen_capture.h"
#include "platform/capture/sim/simdesk_capture.h"

namespace capture {

CapturePlatform capturePlatformFromEnvironment(std::shared_ptr<audio::AudioSource> audio) {
  const char* socket = std::getenv("SIMDESK_SOCKET");
  // An empty variable counts as unset and selects X11.
  if (socket && *socket) {
    // Capture and picker share one link, which lives as long as either holds it.
    auto link = std::make_shared<sim::SimdeskLink>(socket);
    return {std::make_shared<sim::SimdeskScreenCapture>(link), std::make_shared<sim::SimdeskPicker>(link)};
  }
  return {std::make_shared<linux_capture::X11ScreenCapture>(std::nullopt, std::move(audio)),
          std::make_shared<linux_capture::X11ContentSharingPicker>()};
}

}  // namespace capture
