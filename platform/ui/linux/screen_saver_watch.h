// ScreenSaverWatch: the X screen saver turning on (the screens going to
// sleep), as a callback on the main thread. It is the desk's
// ScreenSleepWatch (platform/desk/linux/screen_sleep.h), read whenever its
// connection is readable in the Qt event loop. No display, or one without
// the MIT-SCREEN-SAVER extension, never calls back; nor does a display that
// goes away.
//
// Threading: main thread, with a running Qt event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace desk::x11 {
class ScreenSleepWatch;
}

namespace ui {

class ScreenSaverWatch {
 public:
  // `display` empty: $DISPLAY.
  ScreenSaverWatch(const std::string& display, std::function<void()> asleep);
  ~ScreenSaverWatch();
  ScreenSaverWatch(const ScreenSaverWatch&) = delete;
  ScreenSaverWatch& operator=(const ScreenSaverWatch&) = delete;

 private:
  void readChanges();

  std::function<void()> asleep_;
  std::unique_ptr<desk::x11::ScreenSleepWatch> watch_;
  std::unique_ptr<QSocketNotifier> readable_;
};

}  // namespace ui
