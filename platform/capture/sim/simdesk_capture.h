// The sim screen capture platform and picker of a built program, scripted
// through simdesk (found through SIMDESK_SOCKET), as tests script the rest of
// the simulated machine. Every call reads the script as it is then, so a test
// may change it while the program runs. The script's values:
//   "content": {"displays":[{"id":N,"x":X,"y":Y,"width":W,"height":H,"scale":S}],
//               "windows":[{"id":N,"title":T,"pid":P,"app":A,"x":X,"y":Y,"width":W,
//                           "height":H,"layer":L,"onScreen":B}],
//               "applications":[{"pid":P,"app":A}]}  (points; applications default to
//               those owning a window)
//   "contentError": a stream error code the content lists fail with
//   "granted", "grantsWhenAsked": screen-recording access now, and when asked
//   "stream": {"startError":N,"frames":[{"status":0..5,"rgb":N}],"repeatLast":B,
//              "stopError":N,"sound":B}  (StreamScript)
// and a picker answer is {"window":N} or {"display":N} (chosen, from the
// content), "cancel", or {"fail":N}.
//
// Threading: every method may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/capture/sim/content_sharing_picker_sim.h"
#include "platform/capture/sim/screen_capture_sim.h"

namespace desk::sim {
class Control;
}

namespace capture::sim {

ShareableContent contentFromJson(const core::Json& json);
StreamScript streamScriptFromJson(const core::Json& json);

// One control connection to simdesk, shared by the capture and the picker.
class SimdeskLink {
 public:
  explicit SimdeskLink(const std::string& socketPath);
  ~SimdeskLink();
  // The reply, or absent when simdesk cannot be reached.
  std::optional<core::Json> call(const core::Json& request);

 private:
  std::mutex mutex_;
  std::unique_ptr<desk::sim::Control> control_;
};

class SimdeskScreenCapture final : public ScreenCapture {
 public:
  explicit SimdeskScreenCapture(std::shared_ptr<SimdeskLink> link) : link_(std::move(link)) {}

  core::Task<core::Expected<ShareableContent, StreamError>> shareableContent(
      bool excludingDesktopWindows, bool onScreenWindowsOnly) override;
  core::Task<core::Expected<ShareableContent, StreamError>> currentProcessShareableContent() override;
  std::shared_ptr<Stream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                     std::weak_ptr<StreamDelegate> delegate) override;
  bool preflightScreenCaptureAccess() override;
  bool requestScreenCaptureAccess() override;

 private:
  // Brings the inner simulation up to the script; false when simdesk is gone,
  // which leaves nothing to capture.
  bool refresh();

  std::shared_ptr<SimdeskLink> link_;
  ScreenCaptureSim sim_;
};

class SimdeskPicker final : public ContentSharingPicker {
 public:
  explicit SimdeskPicker(std::shared_ptr<SimdeskLink> link) : link_(std::move(link)) {}

  void setDefaultConfiguration(ContentSharingPickerConfiguration configuration) override {
    picker_.setDefaultConfiguration(std::move(configuration));
  }
  void addObserver(std::weak_ptr<ContentSharingPickerObserver> observer) override {
    picker_.addObserver(std::move(observer));
  }
  void removeObserver(const ContentSharingPickerObserver* observer) override { picker_.removeObserver(observer); }
  void setActive(bool active) override { picker_.setActive(active); }
  bool isActive() const override { return picker_.isActive(); }
  // Takes the next answer simdesk holds; without one the picker stays open.
  void present() override;

 private:
  std::shared_ptr<SimdeskLink> link_;
  ContentSharingPickerSim picker_;
};

}  // namespace capture::sim
