// Whether the screens of an X display are asleep, now and as it changes.
//
// The state is the whole server's: where the server has DPMS, its power level
// (standby, suspend and off are asleep); elsewhere the MIT-SCREEN-SAVER state
// (on or cycling is asleep). Changes are told by MIT-SCREEN-SAVER notify
// events, the only sleep events X11 has; DPMS power changes that the screen
// saver does not cause go untold.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/desk/linux/x11_connection.h"

namespace desk::x11 {

// nullopt when the server answers neither question by the deadline.
std::optional<bool> screensAsleep(X11Connection& connection, int64_t deadlineNs);

// A subscription to the screen saver's notify events on a connection of its
// own. One thread at a time; destroying it ends the subscription.
class ScreenSleepWatch {
 public:
  // displayName empty: $DISPLAY. Null when the display or its screen saver
  // extension is not there by the deadline.
  static std::unique_ptr<ScreenSleepWatch> open(const std::string& displayName, int64_t deadlineNs);

  // Readable when an event may be waiting, for a caller's own poll loop.
  int fileDescriptor() const;
  // The next change: true when the screens went to sleep, false when they
  // woke; nullopt at the deadline or once the display is gone.
  std::optional<bool> next(int64_t deadlineNs);
  // The display went away (or broke the connection); next() has nothing more.
  bool gone() const;

 private:
  explicit ScreenSleepWatch(std::unique_ptr<X11Connection> connection) : connection_(std::move(connection)) {}
  std::unique_ptr<X11Connection> connection_;
};

}  // namespace desk::x11
