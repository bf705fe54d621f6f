// LogindWatch: logind's word that the session is going away, as a callback:
// the machine is about to sleep (the Manager's PrepareForSleep(true)), or
// this process's login session stops being the active one on its seat
// (another session took the seat: its Active property became false).
// Locking the screen changes only the session's LockedHint, which this
// ignores: a locked session still records.
//
// The session is this process's own (GetSessionByPID), else logind's
// "auto" session, the user's display session; both lookups are
// asynchronous, so that a slow logind never holds up the main thread. A bus
// that is not connected, or that has no logind, never calls back.
//
// Threading: the thread of `bus`'s signals, the main thread; made and
// destroyed there.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

class QDBusPendingCallWatcher;

namespace ui {

class LogindWatch : public QObject {
  Q_OBJECT

 public:
  LogindWatch(QDBusConnection bus, std::function<void()> suspended);

  // The session has been found and its changes are listened to.
  bool watchingSession() const { return watchingSession_; }

 private slots:
  void prepareForSleep(bool starting);
  void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                const QStringList& invalidated);

 private:
  // Asks the Manager `method` for a session path; `fallback` runs when it
  // has none.
  void findSession(const QString& method, const QVariant& argument, std::function<void()> fallback);
  void sessionFound(QDBusPendingCallWatcher* call, const std::function<void()>& fallback);

  QDBusConnection bus_;
  std::function<void()> suspended_;
  bool watchingSession_ = false;
};

}  // namespace ui
