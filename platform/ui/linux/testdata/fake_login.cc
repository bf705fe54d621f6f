/*
 * Serves login lookups on a bus and sends hand-built signals from the same connection. serve
 * stores that connection, so it must come before any of the sending methods. The flags are read at
 * each lookup, so a test can change the answers between calls.
 */
#include "platform/ui/linux/testdata/fake_login.h"

#include <QDBusMessage>

namespace ui::testdata {

namespace {

const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString markInterface = QStringLiteral("org.companions.Test");

}  // namespace

bool FakeLogin::serve(QDBusConnection bus) {
  bus_ = bus;
  // The object is registered before the name, so a client that sees the name taken finds the
  // object already there.
  return bus.isConnected() && bus.registerObject(managerPath, this, QDBusConnection::ExportAllSlots) &&
         bus.registerService(QStringLiteral("org.freedesktop.login1"));
}

QDBusObjectPath FakeLogin::GetSessionByPID(uint) {
  if (!answersByPid) {
    // Once an error reply is sent, Qt ignores the slot's return value, so falling through to the
    // return below sends no second answer.
    sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"), QStringLiteral("not in a session"));
  }
  return QDBusObjectPath(sessionPath);
}

QDBusObjectPath FakeLogin::GetSession(const QString& id) {
  if (!answersAuto || id != QStringLiteral("auto")) {
    sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"), QStringLiteral("no such session"));
  }
  return QDBusObjectPath(sessionPath);
}

void FakeLogin::prepareForSleep(bool starting) {
  QDBusMessage signal = QDBusMessage::createSignal(managerPath, QStringLiteral("org.freedesktop.login1.Manager"),
                                                   QStringLiteral("PrepareForSleep"));
  signal << starting;
  bus_->send(signal);
}

void FakeLogin::propertiesChanged(const QString& path, const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated) {
  QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("PropertiesChanged"));
  signal << interface << changed << invalidated;
  bus_->send(signal);
}

void FakeLogin::mark() { bus_->send(QDBusMessage::createSignal(managerPath, markInterface, QStringLiteral("Mark"))); }

bool Marker::listen(QDBusConnection bus) {
  // The empty service name accepts the signal from any sender; the path, interface and member do
  // the filtering.
  return bus.connect(QString(), managerPath, markInterface, QStringLiteral("Mark"), this, SLOT(arrived()));
}

}  // namespace ui::testdata
