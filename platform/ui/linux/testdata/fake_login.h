// FakeLogin: a login manager on a test's private bus: it owns logind's name,
// answers the Manager's session lookups (or fails them, as logind does for a
// process outside any session) and sends logind's signals on demand.
// For tests only; main thread.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace ui::testdata {

class FakeLogin : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  static inline const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_32");
  static inline const QString otherSessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");
  static inline const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

  // False until the name and the object are on `bus`.
  bool serve(QDBusConnection bus);

  bool answersByPid = true;   // GetSessionByPID finds the session
  bool answersAuto = true;    // GetSession("auto") finds it

  void prepareForSleep(bool starting);
  void propertiesChanged(const QString& path, const QString& interface, const QVariantMap& changed,
                         const QStringList& invalidated = {});
  // A signal of the test's own after the ones sent before it (see Marker).
  void mark();

 public slots:
  QDBusObjectPath GetSessionByPID(uint pid);
  QDBusObjectPath GetSession(const QString& id);

 private:
  std::optional<QDBusConnection> bus_;
};

// Counts the fake's marks on a connection. Signals of one sender reach a
// connection in order, and Qt hands them out there in order: once a mark has
// arrived, so has every signal the fake sent before it.
class Marker : public QObject {
  Q_OBJECT

 public:
  bool listen(QDBusConnection bus);
  int marks() const { return marks_; }

 private slots:
  void arrived() { ++marks_; }

 private:
  int marks_ = 0;
};

}  // namespace ui::testdata
