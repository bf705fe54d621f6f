// The window addon's desk on simdesk: what the tests script comes back
// through the client, and a desk that is slow, silent, trickling or gone
// ends every call by its deadline.
#include "platform/desk/sim/window_server_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/monotonic_clock.h"
#include "platform/desk/sim/testdata/simdesk_test.h"

namespace desk::sim {
namespace {

core::MonotonicClock realClock;
// The client measures deadlines on a monotonic clock, so the tests build theirs from one too.
int64_t now() { return *realClock.nowNanoseconds(); }

using core::Json;

// Stands only for a pid in the scripts and requests; no process of that number is started.
constexpr pid_t host = 5150;
constexpr int64_t budgetNs = 250'000'000;
// A hang shows as a call far past its deadline; this much slack keeps a
// loaded machine from failing the test.
constexpr int64_t hangNs = 5'000'000'000;

// Taken anew for each call, so a slow earlier step does not use up the budget of a later one.
int64_t deadline() { return now() + budgetNs; }

// Tests script the desk through the control connection and read it back through the client, which
// has a connection of its own to the same simdesk.
class WindowServerClientTest : public SimdeskTest {
 protected:
  void SetUp() override {
    SimdeskTest::SetUp();
    // A failed ASSERT returns only from the base SetUp, so without this check the next line could
    // use a null daemon.
    if (HasFatalFailure()) return;
    client_.emplace(daemon_->socketPath(), host);
  }
  // ASSERT needs a void function and leaves only this helper: the test goes on after a failed
  // script step, though it is marked as failed.
  void must(const Json& request) {
    auto reply = control_->must(request);
    ASSERT_TRUE(reply) << reply.error();
  }

  // Made anew in each SetUp, so no test inherits an open connection or unread bytes from another.
  std::optional<WindowServerClient> client_;
};

TEST_F(WindowServerClientTest, ScreensComeBackWithTheirAreasAndNumbers) {
  // The three screens differ on purpose: one without corner areas, one with both, and one whose
  // number is a string.
  must({{"op", "setScreens"},
        {"screens", Json::array({Json{{"frame", {0, 0, 1440, 900}}, {"number", 1}},
                                 Json{{"frame", {1440, 0, 1512, 982}},
                                      {"topLeft", {1440, 950, 660, 32}},
                                      {"topRight", {2292, 950, 660, 32}},
                                      {"number", 3}},
                                 Json{{"frame", {0, 900, 100, 100}}, {"number", "not a number"}}})}});
  auto screens = client_->screens(deadline());
  ASSERT_TRUE(screens);
  ASSERT_EQ(screens->size(), 3u);
  EXPECT_EQ((*screens)[0].frame, geometry::Rect(0, 0, 1440, 900));
  EXPECT_TRUE((*screens)[0].auxiliaryTopLeftArea.isEmpty());
  EXPECT_EQ((*screens)[1].auxiliaryTopRightArea, geometry::Rect(2292, 950, 660, 32));
  EXPECT_EQ((*screens)[1].number, 3u);
  // A number of the wrong type costs the screen its number, not its place in the list.
  EXPECT_EQ((*screens)[2].number, std::nullopt);

  // The desk itself refuses a frame of two numbers. This goes through call() because the refusal
  // is expected, where must() would report it as a failure.
  EXPECT_FALSE(control_->call({{"op", "setScreens"}, {"screens", Json::array({Json{{"frame", {0, 0}}}})}})["ok"]);
}

TEST_F(WindowServerClientTest, WindowListEntriesKeepOnlyWhatTheyReallyHold) {
  const Json bounds{{"X", 10}, {"Y", 0}, {"Width", 30}, {"Height", 24}};
  // Five entries go in and five must come out: one whole, one that is no object, a fractional
  // layer, a layer beyond 32 bits, and bounds without a height.
  must({{"op", "setWindowList"},
        {"windows", Json::array({Json{{"layer", 25}, {"number", 7}, {"owner", 900}, {"bounds", bounds}}, "a string",
                                 Json{{"layer", 25.5}, {"number", 8}},
                                 Json{{"layer", int64_t(1) << 40}, {"number", 9}},
                                 Json{{"layer", 25}, {"number", 10}, {"bounds", {{"X", 1}, {"Y", 2}, {"Width", 3}}}}})}});
  auto entries = client_->onScreenWindows(deadline());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 5u);
  EXPECT_EQ((*entries)[0].layer, 25);
  EXPECT_EQ((*entries)[0].number, 7);
  EXPECT_EQ((*entries)[0].ownerPid, 900);
  EXPECT_EQ((*entries)[0].bounds, geometry::Rect(10, 0, 30, 24));
  // The string keeps its position as a blank entry, so the entries after it do not shift.
  EXPECT_EQ((*entries)[1].layer, std::nullopt);
  EXPECT_EQ((*entries)[2].layer, std::nullopt) << "a fraction is no 32-bit layer";
  EXPECT_EQ((*entries)[3].layer, std::nullopt) << "nor is a number beyond 32 bits";
  // One missing side voids the whole rectangle; a height of 0 made up for it would look like real
  // data.
  EXPECT_EQ((*entries)[4].bounds, std::nullopt);

  must({{"op", "setWindowList"}, {"windows", nullptr}});
  // A null list means no answer at all, which differs from an answer with no windows.
  EXPECT_FALSE(client_->onScreenWindows(deadline()));
}

TEST_F(WindowServerClientTest, DisplaysSleepOneByOne) {
  must({{"op", "setDisplays"}, {"displays", Json::array({Json{{"id", 1}}, Json{{"id", 2}, {"asleep", true}}})}});
  EXPECT_EQ(client_->onlineDisplays(32, deadline()), (std::vector<DisplayId>{1, 2}));
  // The limit cuts the list short without failing the call.
  EXPECT_EQ(client_->onlineDisplays(1, deadline()), (std::vector<DisplayId>{1}));
  EXPECT_EQ(client_->isAsleep(1, deadline()), false);
  EXPECT_EQ(client_->isAsleep(2, deadline()), true);
  must({{"op", "sleepDisplay"}, {"display", 1}, {"asleep", true}});
  EXPECT_EQ(client_->isAsleep(1, deadline()), true);
  // Display 3 was never set up, so the answer is nothing instead of false.
  EXPECT_EQ(client_->isAsleep(3, deadline()), std::nullopt);
  must({{"op", "setDisplays"}, {"displays", nullptr}});
  EXPECT_FALSE(client_->onlineDisplays(32, deadline()));
}

TEST_F(WindowServerClientTest, OwnWindowsAndTheRecordedMessage) {
  must({{"op", "setAppWindows"},
        {"pid", host},
        {"windows", Json::array({Json{{"view", 0x1000}, {"number", 21}, {"class", "ElectronNSPanel"},
                                      {"styleMask", 0x80}, {"respondsToPreventsActivation", true}},
                                 Json{{"view", 0x2000}, {"number", 22}, {"visible", true}, {"key", true}}})}});
  // Window 23 belongs to another pid, so the count of 2 below shows that the list is kept to the
  // client's own process.
  must({{"op", "setAppWindows"}, {"pid", host + 1}, {"windows", Json::array({Json{{"view", 0x3000}, {"number", 23}}})}});
  auto windows = client_->windows(deadline());
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 2u);
  EXPECT_EQ((*windows)[0].contentView, 0x1000u);
  EXPECT_EQ((*windows)[0].className, "ElectronNSPanel");
  EXPECT_EQ((*windows)[0].styleMask, 0x80u);
  EXPECT_TRUE((*windows)[0].respondsToSetPreventsActivation);
  EXPECT_TRUE((*windows)[1].visible && (*windows)[1].key);

  EXPECT_TRUE(client_->setPreventsActivation(21, true, deadline()));
  // Window 22 was scripted without respondsToPreventsActivation, so the desk refuses.
  EXPECT_FALSE(client_->setPreventsActivation(22, true, deadline())) << "it does not answer the message";
  EXPECT_FALSE(client_->setPreventsActivation(23, true, deadline())) << "another process's window";
  auto log = control_->must({{"op", "preventsActivationLog"}, {"pid", host}});
  ASSERT_TRUE(log);
  // Both refused calls must leave no trace: of three attempts only the one for window 21 is in the
  // log.
  EXPECT_EQ((*log)["messages"], Json::array({Json{{"number", 21}, {"value", true}}}));
}

TEST_F(WindowServerClientTest, ASlowDeskEndsTheCallByItsDeadlineAndTheNextCallConnectsAgain) {
  must({{"op", "setDisplays"}, {"displays", Json::array({Json{{"id", 1}}})}});
  // Two seconds is eight times the 250 ms budget, so the reply cannot arrive in time.
  must({{"op", "windowServerDelay"}, {"seconds", 2}});
  const int64_t start = now();
  // Built from the same start that is measured below, so the lower bound holds exactly: the client
  // must neither give up early nor hang.
  EXPECT_FALSE(client_->onlineDisplays(32, start + budgetNs));
  EXPECT_GE(now() - start, budgetNs);
  EXPECT_LT(now() - start, hangNs);
  must({{"op", "windowServerDelay"}, {"seconds", 0}});
  // The late answer to the first request belongs to the dropped connection, so this call has to
  // get its own answer over a new one.
  EXPECT_EQ(client_->onlineDisplays(32, deadline()), (std::vector<DisplayId>{1}));
}

TEST(WindowServerClientWithoutDesk, AnswersNothing) {
  // An empty path fails before any socket is made, while the missing directory below fails in
  // connect() with an error that is not retried.
  WindowServerClient client("", host);
  EXPECT_FALSE(client.screens(deadline()));
  WindowServerClient missing("/nonexistent/desk", host);
  EXPECT_FALSE(missing.onScreenWindows(deadline()));
}

// A listener that misbehaves in one way with every client that connects.
class FakeDesk {
 public:
  // silent reads and never answers, trickle sends a line without an end, and garbage sends a full
  // line that does not parse. hangUp has no branch in serve(): it falls through to the close after
  // the first request.
  enum class Manner { silent, trickle, hangUp, garbage };

  explicit FakeDesk(Manner manner) : manner_(manner) {
    directory_ = (std::filesystem::temp_directory_path() / "fakedesk-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so directory_ holds the real path only
    // after this call.
    EXPECT_NE(mkdtemp(directory_.data()), nullptr);
    path_ = directory_ + "/desk";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 4), 0);
    // Started last, once the socket is listening and the members serve() uses are set; a client
    // can connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDesk() {
    // Set before the wake-up connection, or serve() could see the old value after handling it and
    // block in accept again.
    stopping_ = true;
    // A connection of its own wakes the accept; it closes at once.
    const int wake = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(wake);
    // The listener is closed only after the thread has ended, so accept never runs on a closed or
    // reused descriptor.
    thread_.join();
    close(listener_);
    unlink(path_.c_str());
    // rmdir removes only an empty directory, so the socket file has to go first.
    rmdir(directory_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  // Handles one client at a time on its own thread, with blocking calls. The wake-up connection
  // sends nothing, so recv returns 0 and the loop comes round to the stop flag.
  void serve() {
    while (!stopping_) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      char request[4096];
      if (recv(fd, request, sizeof request, 0) > 0) {
        if (manner_ == Manner::trickle) {
          // A reply that never ends, one byte at a time.
          const std::string start = R"({"ok":true,"screens":[{"frame":[0,0,1,1]})";
          // At one byte every 5 ms, at most about 50 bytes arrive within the budget, and none is a
          // newline. Steady progress must not extend the deadline. The loop ends when the client
          // hangs up and send fails.
          for (size_t i = 0; !stopping_ && send(fd, i < start.size() ? &start[i] : ",", 1, MSG_NOSIGNAL) == 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        } else if (manner_ == Manner::garbage) {
          // The newline completes the line, so the client fails on parsing instead of waiting for
          // more.
          send(fd, "not json\n", 9, MSG_NOSIGNAL);
        } else if (manner_ == Manner::silent) {
          // Keeps the connection open until the client leaves; closing it here would be the same
          // as hangUp.
          while (!stopping_ && recv(fd, request, sizeof request, 0) > 0) {
          }
        }
      }
      close(fd);
    }
  }

  Manner manner_;
  std::string directory_;
  std::string path_;
  int listener_ = -1;
  // Written by the test's thread and read by the serving one, hence atomic.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST(WindowServerClientMisbehavingDesk, EveryCallEndsByItsDeadline) {
  for (auto manner : {FakeDesk::Manner::silent, FakeDesk::Manner::trickle, FakeDesk::Manner::hangUp,
                      FakeDesk::Manner::garbage}) {
    // Declared before the client, so the client is destroyed first and its connection is gone by
    // the time the desk joins its thread.
    FakeDesk desk(manner);
    WindowServerClient client(desk.path(), host);
    const int64_t start = now();
    EXPECT_FALSE(client.screens(start + budgetNs)) << int(manner);
    // Only an upper bound is checked: silent and trickle use up the budget, while hangUp and
    // garbage can fail well before it.
    EXPECT_LT(now() - start, hangNs) << int(manner);
  }
}

}  // namespace
}  // namespace desk::sim
