// SleepWatch: logind's PrepareForSleep signal on the system bus, as a
// callback. A machine without a system bus or logind never calls it.
//
// Threading: main thread (the D-Bus signal arrives through its event loop).
#pragma once

#include <QObject>
#include <functional>

namespace ui {

class SleepWatch : public QObject {
  Q_OBJECT

 public:
  explicit SleepWatch(std::function<void()> sleeping);

 private slots:
  void prepareForSleep(bool starting);

 private:
  std::function<void()> sleeping_;
};

}  // namespace ui
