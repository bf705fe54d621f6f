// ScreenCapture: the screen capture platform of this machine, chosen once at
// the program's edge (X11, or the simulation) and handed to the code that
// captures: shareable content, streams, and the screen-recording permission.
//
// Threading: every method may be called from any thread; the tasks may be
// awaited from any thread and resume on one of the backend's.
#pragma once

#include <memory>

#include "core/expected.h"
#include "core/task.h"
#include "platform/capture/content_filter.h"
#include "platform/capture/shareable_content.h"
#include "platform/capture/stream.h"
#include "platform/capture/stream_configuration.h"
#include "platform/capture/stream_error.h"

namespace capture {

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // What can be captured now. A window list that cannot be read fails with
  // noWindowList, a display list with noDisplayList.
  virtual core::Task<core::Expected<ShareableContent, StreamError>> shareableContent(
      bool excludingDesktopWindows, bool onScreenWindowsOnly) = 0;
  // The same, limited to what this process itself owns (its applications and
  // windows, every display).
  virtual core::Task<core::Expected<ShareableContent, StreamError>> currentProcessShareableContent() = 0;

  // A stream, not started yet. Whatever is wrong with the filter or the
  // configuration shows when the stream starts.
  virtual std::shared_ptr<Stream> makeStream(const ContentFilter& filter,
                                             const StreamConfiguration& configuration,
                                             std::weak_ptr<StreamDelegate> delegate) = 0;

  // Whether this process may record the screen, without asking anyone.
  virtual bool preflightScreenCaptureAccess() = 0;
  // Asks the user once when not yet decided; true when access is granted.
  virtual bool requestScreenCaptureAccess() = 0;
};

}  // namespace capture
