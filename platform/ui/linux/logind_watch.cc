#include "platform/ui/linux/sleep_watch.h"

#include <QDBusConnection>

namespace ui {

SleepWatch::SleepWatch(std::function<void()> sleeping) : sleeping_(std::move(sleeping)) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return;
  bus.connect("org.freedesktop.login1", "/org/freedesktop/login1",
              "org.freedesktop.login1.Manager", "PrepareForSleep", this,
              SLOT(prepareForSleep(bool)));
}

void SleepWatch::prepareForSleep(bool starting) {
  // The same signal with false says the machine has woken up again.
  if (starting && sleeping_) sleeping_();
}

}  // namespace ui
