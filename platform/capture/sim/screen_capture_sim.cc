/*
 * Answers the screen capture calls from state that the setters replace under one mutex: a content
 * list or an error for it, two permission flags and the script for new streams. Listing calls
 * filter a copy of the content, so the stored list is never narrowed. Each stream takes its own
 * copy of the script when it is made.
 */
#include "platform/capture/sim/screen_capture_sim.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace capture::sim {

void ScreenCaptureSim::setContent(ShareableContent content) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
}

void ScreenCaptureSim::setContentError(std::optional<StreamError> error) {
  std::lock_guard lock(mutex_);
  // An empty optional clears the failure, and the stored content is listed again.
  contentError_ = error;
}

void ScreenCaptureSim::setAccess(bool granted, bool grantsWhenAsked) {
  std::lock_guard lock(mutex_);
  granted_ = granted;
  grantsWhenAsked_ = grantsWhenAsked;
}

void ScreenCaptureSim::setStreamScript(StreamScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<std::shared_ptr<SimStream>> ScreenCaptureSim::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

int ScreenCaptureSim::accessRequests() const {
  std::lock_guard lock(mutex_);
  return accessRequests_;
}

core::Task<core::Expected<ShareableContent, StreamError>> ScreenCaptureSim::shareableContent(
    bool excludingDesktopWindows, bool onScreenWindowsOnly) {
  std::unique_lock lock(mutex_);
  if (contentError_) co_return core::unexpected(*contentError_);
  ShareableContent content = content_;
  lock.unlock();
  // With both flags set, an on-screen window at layer 0 stays, while one off screen or at layer -1
  // goes.
  std::erase_if(content.windows, [&](const Window& window) {
    return (onScreenWindowsOnly && !window.onScreen) ||
           (excludingDesktopWindows && window.windowLayer < 0);
  });
  co_return content;
}

core::Task<core::Expected<ShareableContent, StreamError>>
ScreenCaptureSim::currentProcessShareableContent() {
  std::unique_lock lock(mutex_);
  if (contentError_) co_return core::unexpected(*contentError_);
  ShareableContent content = content_;
  lock.unlock();
  pid_t self = getpid();
  std::erase_if(content.applications,
                [&](const RunningApplication& app) { return app.processID != self; });
  // A window without an owner cannot be matched to this process, so it goes too; displays are left
  // as they are.
  std::erase_if(content.windows, [&](const Window& window) {
    return !window.owningApplication || window.owningApplication->processID != self;
  });
  co_return content;
}

std::shared_ptr<Stream> ScreenCaptureSim::makeStream(const ContentFilter& filter,
                                                     const StreamConfiguration& configuration,
                                                     std::weak_ptr<StreamDelegate> delegate) {
  std::lock_guard lock(mutex_);
  auto stream = std::make_shared<SimStream>(filter, configuration, std::move(delegate), script_);
  // This reference keeps the stream alive after the caller drops its own.
  streams_.push_back(stream);
  return stream;
}

bool ScreenCaptureSim::preflightScreenCaptureAccess() {
  std::lock_guard lock(mutex_);
  return granted_;
}

bool ScreenCaptureSim::requestScreenCaptureAccess() {
  std::lock_guard lock(mutex_);
  ++accessRequests_;
  // Access once granted is kept whatever grantsWhenAsked_ says. After setAccess(false, true) the
  // first request returns true, and so does preflight from then on.
  if (!granted_) granted_ = grantsWhenAsked_;
  return granted_;
}

}  // namespace capture::sim
