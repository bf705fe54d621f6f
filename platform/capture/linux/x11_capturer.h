// Capturer: everything a capture stream holds on the X server (its own
// connection, the shared-memory image, the DAMAGE object, the redirections
// and the composed picture), and the grab of one frame from it. Made on the
// thread that starts the stream, then used only by the capture thread; its
// destructor gives every server resource back before the connection closes.
#pragma once

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>

#include "core/expected.h"
#include "platform/capture/content_filter.h"
#include "platform/capture/linux/shm_image.h"
#include "platform/capture/stream_configuration.h"
#include "platform/capture/stream_error.h"
#include "platform/image/pixel_buffer.h"
#include "platform/x11/atoms.h"
#include "platform/x11/connection.h"

namespace capture::linux_capture {

// A rectangle in root-window pixels.
struct Region {
  int x = 0, y = 0, width = 0, height = 0;
};

class Capturer {
 public:
  enum class Outcome { picture, idle, suspended };

  static core::Expected<std::unique_ptr<Capturer>, StreamError> make(const std::optional<std::string>& display,
                                                                      const ContentFilter& filter,
                                                                      const StreamConfiguration& configuration);
  ~Capturer();

  int fd() const { return connection_->fd(); }
  // Handles what the server reported since the last call; an error when the
  // source went away.
  std::optional<StreamError> handleEvents();
  // Something changed since the last grab (as far as the handled events say;
  // a moved cursor shows only when capture() looks).
  bool changed() const { return dirty_; }
  // One frame: a picture into `frame`, or why there is none. An error when the
  // source went away.
  core::Expected<Outcome, StreamError> capture(image::PixelBuffer& frame);

 private:
  Capturer() = default;
  core::Expected<void, StreamError> setUp(const ContentFilter& filter, const StreamConfiguration& configuration);
  std::optional<StreamError> checkMonitor();
  bool readCursor();  // true when it moved or changed shape
  core::Expected<Region, StreamError> grabWindow();
  core::Expected<bool, StreamError> grabDisplay();
  bool excluded(xcb_window_t topLevel);
  bool ensureRoom(int width, int height);

  std::unique_ptr<x11::Connection> connection_;
  std::unique_ptr<x11::AtomCache> atoms_;
  std::unique_ptr<ShmImage> shm_;

  bool windowMode_ = false;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  bool mapped_ = true;
  std::uint32_t displayID_ = 0;
  Region region_;  // the display, in root pixels

  // Display capture without some applications.
  std::unordered_set<pid_t> excludedPids_;
  std::unordered_set<xcb_window_t> exceptedWindows_;
  std::unordered_map<xcb_window_t, bool> excludedTopLevels_;
  bool redirectedSubwindows_ = false;
  xcb_pixmap_t composed_ = XCB_NONE;  // the display composed from windows, composedWidth_ x composedHeight_
  int composedWidth_ = 0, composedHeight_ = 0;
  xcb_gcontext_t gc_ = XCB_NONE;

  xcb_damage_damage_t damage_ = XCB_NONE;
  uint8_t damageEvent_ = 0;
  uint8_t randrEvent_ = 0;
  bool dirty_ = true;

  bool showsCursor_ = false;
  x11::ReplyPtr<xcb_xfixes_get_cursor_image_reply_t> cursor_{nullptr, &std::free};
  int cursorX_ = -1, cursorY_ = -1;
  uint32_t cursorSerial_ = 0;
};

}  // namespace capture::linux_capture
