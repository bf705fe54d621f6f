#include "platform/desk/linux/screen_sleep.h"

#include <poll.h>
#include <xcb/dpms.h>
#include <xcb/screensaver.h>

#include <cerrno>

#include "core/monotonic_clock.h"

namespace desk::x11 {
namespace {

// Real time: the waits are on the display's socket.
core::MonotonicClock realClock;
int64_t now() { return *realClock.nowNanoseconds(); }

bool saverAsleep(uint8_t state) { return state == XCB_SCREENSAVER_STATE_ON || state == XCB_SCREENSAVER_STATE_CYCLE; }

}  // namespace

std::optional<bool> screensAsleep(X11Connection& connection, int64_t deadlineNs) {
  if (connection.hasDpms()) {
    auto info = connection.wait<xcb_dpms_info_reply_t>(xcb_dpms_info(connection.xcb()).sequence, deadlineNs);
    if (info) return info->power_level != XCB_DPMS_DPMS_MODE_ON;
    // A missing answer on a working connection was an X error, so the screen saver can still be
    // asked; on a broken one that would be pointless.
    if (connection.broken()) return std::nullopt;
  }
  if (!connection.hasScreenSaver()) return std::nullopt;
  auto info = connection.wait<xcb_screensaver_query_info_reply_t>(
      xcb_screensaver_query_info(connection.xcb(), connection.root()).sequence, deadlineNs);
  if (!info) return std::nullopt;
  return saverAsleep(info->state);
}

std::unique_ptr<ScreenSleepWatch> ScreenSleepWatch::open(const std::string& displayName, int64_t deadlineNs) {
  auto connection = X11Connector(displayName).open(deadlineNs);
  if (!connection || !connection->hasScreenSaver()) return nullptr;
  xcb_screensaver_select_input(connection->xcb(), connection->root(), XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
  // A round trip after the selection: once it is answered, every change from
  // then on is an event on this connection.
  if (!connection->wait<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection->xcb()).sequence, deadlineNs)) {
    return nullptr;
  }
  return std::unique_ptr<ScreenSleepWatch>(new ScreenSleepWatch(std::move(connection)));
}

int ScreenSleepWatch::fileDescriptor() const { return xcb_get_file_descriptor(connection_->xcb()); }

bool ScreenSleepWatch::gone() const { return xcb_connection_has_error(connection_->xcb()) != 0; }

std::optional<bool> ScreenSleepWatch::next(int64_t deadlineNs) {
  xcb_connection_t* xcb = connection_->xcb();
  // The server assigns each extension its first event number, so the notify event's number is
  // known only at run time.
  const uint8_t notify = xcb_get_extension_data(xcb, &xcb_screensaver_id)->first_event + XCB_SCREENSAVER_NOTIFY;
  while (true) {
    // Events xcb has already read no longer make the socket readable, so polling before the queue
    // is empty could sleep on top of a waiting change.
    while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) {
      Reply<xcb_generic_event_t> owned(event);
      // The top bit only marks an event that came through SendEvent, so it is masked off before
      // comparing.
      if ((event->response_type & 0x7f) == notify) {
        return saverAsleep(reinterpret_cast<xcb_screensaver_notify_event_t*>(event)->state);
      }
    }
    if (xcb_connection_has_error(xcb)) return std::nullopt;
    const int64_t left = deadlineNs - now();
    if (left <= 0) return std::nullopt;
    pollfd pfd{fileDescriptor(), POLLIN, 0};
    // Rounded up to whole milliseconds: with 1 ns left this gives 1000000 / 1000000 = 1, where
    // plain division would give 0 and spin until the deadline. A signal only restarts the loop,
    // which works out the time left again.
    if (::poll(&pfd, 1, int((left + 999999) / 1000000)) < 0 && errno != EINTR) return std::nullopt;
  }
}

}  // namespace desk::x11
