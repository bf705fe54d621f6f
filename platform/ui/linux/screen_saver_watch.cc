#include "platform/ui/linux/screen_saver_watch.h"

#include <QSocketNotifier>

#include "core/monotonic_clock.h"
#include "platform/desk/linux/screen_sleep.h"

namespace ui {

namespace {

// How long opening the display may hold up the panel's launch.
constexpr int64_t openNanoseconds = 2'000'000'000;

int64_t now() {
  static core::MonotonicClock clock;
  return *clock.nowNanoseconds();
}

}  // namespace

ScreenSaverWatch::ScreenSaverWatch(const std::string& display, std::function<void()> asleep)
    : asleep_(std::move(asleep)), watch_(desk::x11::ScreenSleepWatch::open(display, now() + openNanoseconds)) {
  if (!watch_) return;
  readable_ = std::make_unique<QSocketNotifier>(watch_->fileDescriptor(), QSocketNotifier::Read);
  QObject::connect(readable_.get(), &QSocketNotifier::activated, [this] { readChanges(); });
}

ScreenSaverWatch::~ScreenSaverWatch() = default;

void ScreenSaverWatch::readChanges() {
  // A deadline already passed takes only the events that have arrived.
  while (std::optional<bool> asleep = watch_->next(now())) {
    if (*asleep && asleep_) asleep_();
  }
  // A display that went away stays readable; stop listening to it.
  if (watch_->gone()) readable_->setEnabled(false);
}

}  // namespace ui
