// X11ScreenCapture: the screen capture platform on an X server (the one DISPLAY
// names, or a given one). Content is read afresh on each call through a
// connection of its own; each stream opens its own. Screen recording needs no
// permission on X11: preflight and request always answer granted.
//
// Threading: every method may be called from any thread; the content tasks
// run on the thread that awaits them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio_source.h"
#include "platform/capture/screen_capture.h"

namespace capture::linux_capture {

class X11ScreenCapture final : public ScreenCapture {
 public:
  // `audio` serves the streams' system audio and microphone; null when no
  // stream will capture sound.
  explicit X11ScreenCapture(std::optional<std::string> display = std::nullopt,
                            std::shared_ptr<audio::AudioSource> audio = nullptr);

  core::Task<core::Expected<ShareableContent, StreamError>> shareableContent(
      bool excludingDesktopWindows, bool onScreenWindowsOnly) override;
  core::Task<core::Expected<ShareableContent, StreamError>> currentProcessShareableContent() override;
  std::shared_ptr<Stream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                     std::weak_ptr<StreamDelegate> delegate) override;
  bool preflightScreenCaptureAccess() override { return true; }
  bool requestScreenCaptureAccess() override { return true; }

 private:
  core::Expected<ShareableContent, StreamError> read(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                                                     bool ownOnly);

  std::optional<std::string> display_;
  std::shared_ptr<audio::AudioSource> audio_;
};

}  // namespace capture::linux_capture
