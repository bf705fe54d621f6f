// ScreenCaptureSim: a scripted screen capture platform: the content it lists,
// the failures of that list, the permission answers, and how the streams it
// makes behave. Scripting takes effect for calls made after it.
//
// Threading: every method may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/capture/screen_capture.h"
#include "platform/capture/sim/sim_stream.h"
#include "platform/capture/sim/stream_script.h"

namespace capture::sim {

class ScreenCaptureSim : public ScreenCapture {
 public:
  ScreenCaptureSim() = default;

  void setContent(ShareableContent content);
  // shareableContent fails with this while it is set.
  void setContentError(std::optional<StreamError> error);
  // Whether access is granted now, and what the user answers when asked.
  void setAccess(bool granted, bool grantsWhenAsked);
  void setStreamScript(StreamScript script);

  // Every stream made so far, oldest first.
  std::vector<std::shared_ptr<SimStream>> streams() const;
  int accessRequests() const;

  core::Task<core::Expected<ShareableContent, StreamError>> shareableContent(
      bool excludingDesktopWindows, bool onScreenWindowsOnly) override;
  core::Task<core::Expected<ShareableContent, StreamError>> currentProcessShareableContent() override;
  std::shared_ptr<Stream> makeStream(const ContentFilter& filter,
                                     const StreamConfiguration& configuration,
                                     std::weak_ptr<StreamDelegate> delegate) override;
  bool preflightScreenCaptureAccess() override;
  bool requestScreenCaptureAccess() override;

 private:
  mutable std::mutex mutex_;
  ShareableContent content_;
  std::optional<StreamError> contentError_;
  bool granted_ = true;
  bool grantsWhenAsked_ = true;
  int accessRequests_ = 0;
  StreamScript script_;
  std::vector<std::shared_ptr<SimStream>> streams_;
};

}  // namespace capture::sim
