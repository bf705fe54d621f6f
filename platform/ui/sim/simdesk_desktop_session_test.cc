// The desktop session on a simulated desk: names, settings visits and
// suspensions scripted through a real simdesk, in process and in the built
// panel program.
#include "platform/ui/sim/simdesk_desktop_session.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/desk/sim/testdata/simdesk_test.h"
#include "platform/ui/desktop_session_choice.h"
#include "testing/child_process.h"

namespace ui::sim {
namespace {

using core::Json;

constexpr pid_t hostPid = 4242;
// An upper bound only: qWaitFor returns as soon as its condition holds.
constexpr int waitMilliseconds = 10'000;

// Gives each test a desk with one running application, hostPid, which has no name yet. The tests
// script the desk through control_, while the session under test makes its own connections to the
// socket's path.
class SimdeskDesktopSessionTest : public desk::sim::SimdeskTest {
 protected:
  void SetUp() override {
    SimdeskTest::SetUp();
    ASSERT_TRUE(control_->must({{"op", "app"}, {"pid", hostPid}}));
  }
  std::string socket() const { return daemon_->socketPath(); }
};

// One session is kept throughout: it asks the desk at each call and stores no names, so it must
// see every change made through control_.
TEST_F(SimdeskDesktopSessionTest, NamesAreTheRunningApplicationsOwn) {
  SimdeskDesktopSession session(socket());
  EXPECT_EQ(session.applicationName(hostPid), std::nullopt) << "an application without a name";
  ASSERT_TRUE(control_->must({{"op", "appName"}, {"pid", hostPid}, {"name", "Ev Sahibi"}}));
  EXPECT_EQ(session.applicationName(hostPid), "Ev Sahibi");
  EXPECT_EQ(session.applicationName(hostPid + 1), std::nullopt);

  // The name goes with the application: a later one of the same pid has none.
  ASSERT_TRUE(control_->must({{"op", "quit"}, {"pid", hostPid}}));
  EXPECT_EQ(session.applicationName(hostPid), std::nullopt);
  ASSERT_TRUE(control_->must({{"op", "app"}, {"pid", hostPid}}));
  EXPECT_EQ(session.applicationName(hostPid), std::nullopt);

  ASSERT_TRUE(control_->must({{"op", "appName"}, {"pid", hostPid}, {"name", ""}}));
  EXPECT_EQ(session.applicationName(hostPid), std::nullopt) << "an empty name is none";
}

// The visits are read back through control_, not the session that made them, so the desk itself
// has to keep them.
TEST_F(SimdeskDesktopSessionTest, SettingsVisitsAreKeptInOrderUntilReset) {
  SimdeskDesktopSession session(socket());
  session.openSettings("pane-a");
  session.openSettings("pane-b");
  EXPECT_EQ(control_->must({{"op", "settingsVisits"}})->at("visits"), Json::array({"pane-a", "pane-b"}));
  ASSERT_TRUE(control_->must({{"op", "reset"}}));
  EXPECT_EQ(control_->must({{"op", "settingsVisits"}})->at("visits"), Json::array());
}

// observeSuspension waits for the desk's first line, so the first suspension sent below is not
// missed. The callback runs while qWaitFor turns the event loop, and the count must rise by
// exactly one per reason, to 3 at the end.
TEST_F(SimdeskDesktopSessionTest, EachKindOfSuspensionReachesTheProgram) {
  SimdeskDesktopSession session(socket());
  int suspensions = 0;
  session.observeSuspension([&] { ++suspensions; });
  int expected = 0;
  for (const char* reason : {"switchOut", "screensSleep", "sleep"}) {
    ASSERT_TRUE(control_->must({{"op", "suspend"}, {"reason", reason}}));
    ++expected;
    EXPECT_TRUE(QTest::qWaitFor([&] { return suspensions == expected; }, waitMilliseconds)) << reason;
  }
  // A state push (another connection's doing) is no suspension.
  ASSERT_TRUE(control_->must({{"op", "front"}, {"pid", hostPid}}));
  // An event that should not come cannot be waited for, so the loop gets a short while in which a
  // wrong one would show.
  QTest::qWait(100);
  EXPECT_EQ(suspensions, expected);
}

TEST_F(SimdeskDesktopSessionTest, BadControlRequestsAreRefused) {
  // Among these, hostPid + 1 is a pid with no running application, and "4242" is the right pid
  // given as text instead of a number.
  const Json refused[] = {
      {{"op", "suspend"}, {"reason", "lock"}},
      {{"op", "suspend"}},
      {{"op", "appName"}, {"pid", hostPid + 1}, {"name", "X"}},
      {{"op", "appName"}, {"pid", hostPid}},
      {{"op", "appName"}, {"pid", "4242"}, {"name", "X"}},
      {{"op", "applicationName"}, {"pid", -1}},
      {{"op", "openSettings"}, {"pane", 3}},
  };
  for (const Json& request : refused) {
    const Json reply = control_->call(request);
    // The default is true, so a reply without "ok" fails the test instead of passing for a
    // refusal.
    EXPECT_EQ(reply.value("ok", true), false) << request.dump();
    EXPECT_TRUE(reply.contains("reason")) << request.dump();
  }
}

// Nothing listens at the ".none" path, so the session gets neither of its connections and its
// calls return early. The suspension goes to the real desk, which is running, and must not reach
// this session.
TEST_F(SimdeskDesktopSessionTest, AGoneDeskKnowsNothingAndSuspendsNothing) {
  SimdeskDesktopSession session(socket() + ".none");
  int suspensions = 0;
  session.observeSuspension([&] { ++suspensions; });
  EXPECT_EQ(session.applicationName(hostPid), std::nullopt);
  session.openSettings("pane-a");
  ASSERT_TRUE(control_->must({{"op", "suspend"}, {"reason", "sleep"}}));
  QTest::qWait(100);
  EXPECT_EQ(suspensions, 0);
}

// The variable is removed before the name is asked for, so the session must have taken the
// socket's path when it was made. "Host" can only come from this desk.
TEST_F(SimdeskDesktopSessionTest, TheEnvironmentsDeskIsChosen) {
  ASSERT_TRUE(control_->must({{"op", "appName"}, {"pid", hostPid}, {"name", "Host"}}));
  setenv("SIMDESK_SOCKET", socket().c_str(), 1);
  auto session = desktopSessionFromEnvironment();
  unsetenv("SIMDESK_SOCKET");
  EXPECT_EQ(session->applicationName(hostPid), "Host");
}

// The built panel on the simulated desk ends as abandoned when the session
// goes away before a recording runs.
TEST_F(SimdeskDesktopSessionTest, TheBuiltPanelEndsWhenTheSessionGoesAway) {
  // The pid in the folder's name keeps test processes running side by side apart.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("desk-panel-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // The child inherits these variables when it starts; they are unset right after so that later
  // tests in this process do not see them. The offscreen platform lets Qt run without a display.
  setenv("SIMDESK_SOCKET", socket().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testbed::ChildOptions options;
  options.input = testbed::Stream::null();
  testbed::ChildProcess panel(testbed::builtProgram("screenreel"),
                              {"screenreel", (folder / "walkthrough.mp4").string(), "en"}, std::move(options));
  unsetenv("SIMDESK_SOCKET");
  unsetenv("QT_QPA_PLATFORM");
  // The panel listens once it has launched; until then a suspension is
  // missed, so it is sent again until the panel ends.
  std::optional<int> status;
  // At most 100 attempts of up to 200 ms each, about 20 seconds of waiting in all.
  for (int attempt = 0; attempt < 100 && !status; ++attempt) {
    ASSERT_FALSE(panel.waitStatus(std::chrono::milliseconds(0))) << "the panel ended before any suspension";
    ASSERT_TRUE(control_->must({{"op", "suspend"}, {"reason", "switchOut"}}));
    status = panel.waitStatus(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(status) << "the panel did not end";
  // The exit status means something only if the panel ended by itself and not by a signal. 2 is
  // the status this test expects of an abandoned panel.
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 2);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ui::sim
