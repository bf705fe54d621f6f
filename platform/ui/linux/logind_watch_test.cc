// logind's sleep and session signals, from a fake login manager on a private
// bus, through the watch.
#include "platform/ui/linux/logind_watch.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>
#include <functional>
#include <memory>

#include "platform/ui/linux/testdata/fake_login.h"
#include "platform/ui/linux/testdata/private_bus.h"

namespace ui {
namespace {

using testdata::FakeLogin;

constexpr int waitMilliseconds = 10'000;

// Gives each test a private bus with two connections, "watcher" for the watch and "login" for the
// fake, so signals cross a bus as they do between processes. A test sets the fake's flags, serves
// it, starts the watch, sends signals and reads the count through suspensionsSoFar.
class LogindWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = testdata::PrivateBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    watcherBus_.emplace(bus_->connect(QStringLiteral("watcher")));
    ASSERT_TRUE(watcherBus_->isConnected());
    // The marker listens on the watch's own connection; suspensionsSoFar relies on marks arriving
    // there behind the signals sent before them.
    ASSERT_TRUE(marker_.listen(*watcherBus_));
  }
  void TearDown() override {
    // The watch goes before the connection it listens on, and the names are dropped last so that
    // the next test can open them again.
    watch_.reset();
    watcherBus_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
    QDBusConnection::disconnectFromBus(QStringLiteral("login"));
  }

  // Apart from SetUp, so that a test can first choose what the fake answers, or leave it out
  // altogether.
  void serveLogin() { ASSERT_TRUE(login_.serve(bus_->connect(QStringLiteral("login")))); }

  // Starts the watch and waits until it listens: its session found when
  // `session` is set, and then a round trip on its connection, so that the
  // bus has every one of its match rules.
  void startWatch(bool session = true) {
    watch_ = std::make_unique<LogindWatch>(*watcherBus_, [this] { ++suspensions_; });
    if (session) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return watch_->watchingSession(); }, waitMilliseconds));
    }
    // Only the validity of the reply is checked, not its value, so this also holds in the test
    // without a login manager.
    ASSERT_TRUE(watcherBus_->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).isValid());
  }

  // The suspensions once the watch has seen everything the fake sent.
  int suspensionsSoFar() {
    // The bus keeps the order of one sender's messages, so when a mark sent now arrives, the
    // signals before it have been handled. Counting the marks beforehand keeps an earlier one from
    // ending the wait.
    const int marks = marker_.marks();
    login_.mark();
    EXPECT_TRUE(QTest::qWaitFor([&] { return marker_.marks() > marks; }, waitMilliseconds));
    return suspensions_;
  }

  std::unique_ptr<testdata::PrivateBus> bus_;
  std::optional<QDBusConnection> watcherBus_;
  FakeLogin login_;
  testdata::Marker marker_;
  std::unique_ptr<LogindWatch> watch_;
  int suspensions_ = 0;
};

// `suspensions` is what this one signal adds, not a running total.
struct SignalCase {
  const char* name;
  std::function<void(FakeLogin&)> send;
  int suspensions;
};

TEST_F(LogindWatchTest, SleepAndTheSessionGoingInactiveSuspendLockingDoesNot) {
  const QString session = FakeLogin::sessionPath;
  const QString sessionInterface = FakeLogin::sessionInterface;
  const QVariantMap inactive{{QStringLiteral("Active"), false}};
  // The other session's signal comes from a path the watch has not subscribed to, while the Seat
  // one comes on the watched path and has to be refused by its interface name.
  const SignalCase cases[] = {
      {"machine about to sleep", [](FakeLogin& l) { l.prepareForSleep(true); }, 1},
      {"machine woke up", [](FakeLogin& l) { l.prepareForSleep(false); }, 0},
      {"our session inactive", [&](FakeLogin& l) { l.propertiesChanged(session, sessionInterface, inactive); }, 1},
      {"our session active again",
       [&](FakeLogin& l) { l.propertiesChanged(session, sessionInterface, {{QStringLiteral("Active"), true}}); }, 0},
      {"screen locked",
       [&](FakeLogin& l) {
         // The changed map holds no Active, so the slot stops at its lookup.
         l.propertiesChanged(session, sessionInterface, {{QStringLiteral("LockedHint"), true}});
       },
       0},
      {"another session inactive",
       [&](FakeLogin& l) { l.propertiesChanged(FakeLogin::otherSessionPath, sessionInterface, inactive); }, 0},
      {"Active of another interface",
       [&](FakeLogin& l) { l.propertiesChanged(session, QStringLiteral("org.freedesktop.login1.Seat"), inactive); },
       0},
      {"Active only invalidated",
       [&](FakeLogin& l) { l.propertiesChanged(session, sessionInterface, {}, {QStringLiteral("Active")}); }, 0},
  };
  serveLogin();
  startWatch();
  for (const SignalCase& c : cases) {
    // One watch serves all rows and its count keeps growing, so each row is judged by the
    // difference.
    const int before = suspensions_;
    c.send(login_);
    EXPECT_EQ(suspensionsSoFar() - before, c.suspensions) << c.name;
  }
}

TEST_F(LogindWatchTest, AProcessOutsideASessionWatchesTheAutoSession) {
  // The lookup by process id now fails. startWatch waits for a found session, so it passes only if
  // the fallback to "auto" worked.
  login_.answersByPid = false;
  serveLogin();
  startWatch();
  login_.propertiesChanged(FakeLogin::sessionPath, FakeLogin::sessionInterface, {{QStringLiteral("Active"), false}});
  EXPECT_EQ(suspensionsSoFar(), 1);
}

TEST_F(LogindWatchTest, WithoutASessionOnlySleepSuspends) {
  login_.answersByPid = false;
  login_.answersAuto = false;
  serveLogin();
  // No session will be found, so waiting for one would only run into the time limit.
  startWatch(false);
  // Gives both lookups time to be answered before the check that neither found a session.
  QTest::qWait(200);
  EXPECT_FALSE(watch_->watchingSession());
  login_.propertiesChanged(FakeLogin::sessionPath, FakeLogin::sessionInterface, {{QStringLiteral("Active"), false}});
  EXPECT_EQ(suspensionsSoFar(), 0);
  // The sleep signal is subscribed to in the constructor and does not depend on a session.
  login_.prepareForSleep(true);
  EXPECT_EQ(suspensionsSoFar(), 1);
}

TEST_F(LogindWatchTest, NoLoginManagerOrNoBusIsSilentlyNothing) {
  // The fake was not served, so the lookups on this working bus end in errors and nothing is
  // reported.
  startWatch(false);
  QTest::qWait(200);
  EXPECT_FALSE(watch_->watchingSession());

  // No socket exists at this path, so Qt hands back a connection that is not connected, and the
  // watch's constructor returns before subscribing or asking.
  QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                          QStringLiteral("nowhere"));
  ASSERT_FALSE(nowhere.isConnected());
  LogindWatch unconnected(nowhere, [this] { ++suspensions_; });
  QTest::qWait(100);
  EXPECT_FALSE(unconnected.watchingSession());
  EXPECT_EQ(suspensions_, 0);
  // The name is dropped although the connection did not open, as Qt may still hold it.
  QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

}  // namespace
}  // namespace ui
