/*
 * Turns logind's signals on the given bus into calls of one callback. The constructor subscribes
 * to the sleep signal at once and starts an asynchronous lookup of the login session. The answer
 * arrives in sessionFound, which subscribes to that session's property changes or, on an error,
 * runs the next lookup. The two signal slots filter what comes in and call suspended_. Replies and
 * signals need a running event loop.
 */
#include "platform/ui/linux/logind_watch.h"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace ui {

namespace {

const QString logind = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

}  // namespace

LogindWatch::LogindWatch(QDBusConnection bus, std::function<void()> suspended)
    : bus_(std::move(bus)), suspended_(std::move(suspended)) {
  if (!bus_.isConnected()) return;
  bus_.connect(logind, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
               SLOT(prepareForSleep(bool)));
  // If the lookup by process id fails, as for a process outside any session, the "auto" session is
  // asked for. Its own fallback is empty, so when both fail only sleep is watched. The cast
  // matters: D-Bus tells integer types apart, and this method takes an unsigned 32-bit one.
  findSession(QStringLiteral("GetSessionByPID"), QVariant::fromValue(uint32_t(getpid())), [this] {
    findSession(QStringLiteral("GetSession"), QStringLiteral("auto"), [] {});
  });
}

void LogindWatch::findSession(const QString& method, const QVariant& argument, std::function<void()> fallback) {
  QDBusMessage call = QDBusMessage::createMethodCall(logind, managerPath, managerInterface, method);
  call << argument;
  // `this` owns the watcher, so destroying the LogindWatch during a lookup also drops the pending
  // answer.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, fallback = std::move(fallback)](QDBusPendingCallWatcher* done) { sessionFound(done, fallback); });
}

void LogindWatch::sessionFound(QDBusPendingCallWatcher* call, const std::function<void()>& fallback) {
  // The watcher is emitting the signal being handled, so it must not be deleted on the spot; it
  // stays readable until control returns to the event loop.
  call->deleteLater();
  QDBusPendingReply<QDBusObjectPath> reply = *call;
  // Also true when the reply does not carry an object path.
  if (reply.isError()) {
    fallback();
    return;
  }
  // The properties of the session's real path: signals never name "auto".
  watchingSession_ = bus_.connect(logind, reply.value().path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                  QStringLiteral("PropertiesChanged"), this,
                                  SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

void LogindWatch::prepareForSleep(bool starting) {
  // The same signal with false says the machine has woken up again.
  if (starting && suspended_) suspended_();
}

void LogindWatch::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                           const QStringList&) {
  // logind sends Active with its value; a property only invalidated (no
  // value) is not one of the session's that matter here.
  if (interface != sessionInterface) return;
  const auto active = changed.find(QStringLiteral("Active"));
  if (active == changed.end()) return;
  QVariant value = *active;
  // A value can arrive still wrapped in its D-Bus variant, whose type would not be Bool.
  if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
  // The type is checked first because toBool also gives false for values it cannot convert, which
  // would pass for an inactive session.
  if (value.typeId() == QMetaType::Bool && !value.toBool() && suspended_) suspended_();
}

}  // namespace ui
