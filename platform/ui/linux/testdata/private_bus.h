// PrivateBus: a D-Bus daemon of one test's own, listening on a socket in a
// fresh folder, so that tests in parallel never meet and nothing reaches the
// machine's own buses. Anyone on it may own any name. The destructor ends the
// daemon by its own pid and removes the folder. For tests only; one thread.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <memory>
#include <string>

#include "core/expected.h"
#include "testing/child_process.h"

namespace ui::testdata {

class PrivateBus {
 public:
  // Starts dbus-daemon (found on the PATH) and waits for its address.
  static core::Expected<std::unique_ptr<PrivateBus>, std::string> start();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const QString& address() const { return address_; }
  // A connection of this process to the bus; `name` tells Qt's connections apart.
  QDBusConnection connect(const QString& name) const;

 private:
  PrivateBus(std::string folder, std::unique_ptr<testbed::ChildProcess> daemon, QString address);

  std::string folder_;
  std::unique_ptr<testbed::ChildProcess> daemon_;
  QString address_;
};

}  // namespace ui::testdata
