// The window addon's desk on a private Xvfb, with windows that the
// desk_x11_windows fixture program puts there.
#include "platform/desk/linux/x11_window_server.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/monotonic_clock.h"
#include "platform/desk/linux/screen_sleep.h"
#include "testing/xvfb_server.h"

namespace desk::x11 {
namespace {

core::MonotonicClock realClock;
// Reads the clock that deadlines are measured on; the desk takes absolute times, not durations.
int64_t now() { return *realClock.nowNanoseconds(); }

constexpr int64_t budgetNs = 250'000'000;
constexpr int64_t generousNs = 20'000'000'000;  // for waits on the fixture, not on the code under test

// Worked out anew at each call, so time spent by one request is not taken from the next one's
// budget.
int64_t deadline(int64_t ns = budgetNs) { return now() + ns; }

// desk_x11_windows on the display, until destroyed.
class Windows {
 public:
  // Starts the fixture with one argument per placement and blocks until it prints a line or its
  // output closes. The tests index ids in the order of their placements.
  Windows(const std::string& display, const std::vector<std::string>& placements) {
    int input[2], output[2];
    EXPECT_EQ(pipe(input), 0);
    EXPECT_EQ(pipe(output), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      // The child must not keep the write end of its own stdin: while a copy is open there, the
      // parent's close would not give it end of file.
      close(input[1]);
      close(output[0]);
      setenv("DISPLAY", display.c_str(), 1);
      const char* bin = std::getenv("COMPANIONS_BIN");
      // Without COMPANIONS_BIN the path is build/bin/../tests/desk_x11_windows, relative to the
      // working directory.
      const std::string program = std::string(bin ? bin : "build/bin") + "/../tests/desk_x11_windows";
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& placement : placements) argv.push_back(const_cast<char*>(placement.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied
      // from the test process; the parent then reads end of file and reports the failed start.
      _exit(69);
    }
    close(input[0]);
    // With the parent's copy of the write end closed, a child that dies early ends fgets instead
    // of leaving it waiting.
    close(output[1]);
    stdin_ = input[1];
    FILE* lines = fdopen(output[0], "r");
    char line[4096] = "";
    EXPECT_NE(std::fgets(line, sizeof line, lines), nullptr) << "desk_x11_windows did not start";
    // Closes output[0] too, which the stream took over from fdopen.
    fclose(lines);
    std::istringstream words(line);
    for (uint32_t id; words >> id;) ids.push_back(id);
  }
  ~Windows() {
    // End of file on stdin is the fixture's signal to leave, so the close comes first; waitpid has
    // no time limit and would hang if the order were turned round.
    close(stdin_);
    waitpid(pid_, nullptr, 0);
  }
  std::vector<uint32_t> ids;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

class X11WindowServerTest : public testing::Test {
 protected:
  void SetUp() override {
    auto server = testbed::XvfbServer::start({.width = 1280, .height = 800});
    ASSERT_TRUE(server) << server.error();
    xvfb_ = std::move(*server);
    // The test process is the owner asked about, so fixture windows count as own when their
    // placement carries this pid.
    desk_.emplace(xvfb_->display(), getpid());
  }
  std::unique_ptr<testbed::XvfbServer> xvfb_;
  // Declared after xvfb_ and so destroyed before it, while the server is still running. Optional
  // because the display name is known only once the server has started.
  std::optional<X11WindowServer> desk_;
};

TEST_F(X11WindowServerTest, OneMonitorIsTheScreenAndTheDisplay) {
  auto screens = desk_->screens(deadline());
  ASSERT_TRUE(screens);
  ASSERT_EQ(screens->size(), 1u);
  // The flip to y-upwards gives 800 - (0 + 800) = 0 for the only monitor, at scale 1.
  EXPECT_EQ((*screens)[0].frame, geometry::Rect(0, 0, 1280, 800));
  EXPECT_TRUE((*screens)[0].auxiliaryTopLeftArea.isEmpty());
  ASSERT_TRUE((*screens)[0].number);
  auto displays = desk_->onlineDisplays(32, deadline());
  ASSERT_TRUE(displays);
  EXPECT_EQ(*displays, std::vector<DisplayId>{*(*screens)[0].number});
}

TEST_F(X11WindowServerTest, DockWindowsAreAtTheStatusLevelFrontToBack) {
  const std::string self = "+pid=" + std::to_string(getpid());
  Windows windows(xvfb_->display(), {"normal@0,0,400,300", "dock@1200,0,40,24", "dock@1100,0,30,24+unmapped",
                                     "dock@1000,0,50,24" + self});
  ASSERT_EQ(windows.ids.size(), 4u);
  auto entries = desk_->onScreenWindows(deadline());
  ASSERT_TRUE(entries);
  // Number and level are gathered in list order, so the comparison checks the stacking as well as
  // the levels.
  std::vector<std::pair<int64_t, std::optional<int32_t>>> seen;
  for (const WindowListEntry& entry : *entries) {
    if (entry.number == windows.ids[3]) {
      EXPECT_EQ(entry.bounds, geometry::Rect(1000, 0, 50, 24));
      EXPECT_EQ(entry.ownerPid, getpid());
    }
    seen.push_back({*entry.number, entry.layer});
  }
  // The unmapped dock is not on screen; the last one made is in front.
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, std::optional<int32_t>>>{
                      {windows.ids[3], statusBarLevel}, {windows.ids[1], statusBarLevel}, {windows.ids[0], 0}}));
}

TEST_F(X11WindowServerTest, OwnWindowsAreTheProcesssTopLevelsAndNoneAnswersTheMessage) {
  const std::string self = "+pid=" + std::to_string(getpid());
  // The first window is unmapped yet expected, since windows() reports visibility rather than
  // filtering by it; the second belongs to pid 1 and is dropped. The rest keep the tree's
  // bottom-to-top order.
  Windows windows(xvfb_->display(), {"dock@0,0,10,10" + self + "+class=Panel+unmapped", "normal@0,0,10,10+pid=1",
                                     "normal@20,0,10,10" + self + "+focus"});
  auto own = desk_->windows(deadline());
  ASSERT_TRUE(own);
  ASSERT_EQ(own->size(), 2u);
  EXPECT_EQ((*own)[0].contentView, windows.ids[0]);
  EXPECT_EQ((*own)[0].number, int64_t(windows.ids[0]));
  EXPECT_EQ((*own)[0].className, "Panel");
  EXPECT_FALSE((*own)[0].visible);
  EXPECT_FALSE((*own)[0].respondsToSetPreventsActivation);
  EXPECT_TRUE((*own)[1].visible);
  // With no window manager to set _NET_ACTIVE_WINDOW, the key window is found through the input
  // focus.
  EXPECT_TRUE((*own)[1].key);
  EXPECT_FALSE(desk_->setPreventsActivation(windows.ids[0], true, deadline()));
}

TEST(X11WindowServerScale, PointsArePixelsOverTheDesktopScale) {
  // 192 dpi over 96 is a scale of 2, so 1280x800 pixels become 640x400 points and the dock at
  // 1200,0 sized 40x24 becomes 600,0 sized 20x12.
  auto server = testbed::XvfbServer::start({.width = 1280, .height = 800, .dpi = 192});
  ASSERT_TRUE(server) << server.error();
  X11WindowServer desk((*server)->display(), getpid());
  Windows windows((*server)->display(), {"dock@1200,0,40,24"});
  auto screens = desk.screens(deadline());
  ASSERT_TRUE(screens && screens->size() == 1);
  EXPECT_EQ((*screens)[0].frame, geometry::Rect(0, 0, 640, 400));
  auto entries = desk.onScreenWindows(deadline());
  ASSERT_TRUE(entries && entries->size() == 1);
  EXPECT_EQ((*entries)[0].bounds, geometry::Rect(600, 0, 20, 12));
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // The 0 for only_if_exists makes the server create the atom when nobody has named it yet.
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

TEST_F(X11WindowServerTest, AClientFramedByAWindowManagerIsFoundThroughItsClientList) {
  // What a reparenting window manager leaves: the client inside a frame,
  // named in the root's _NET_CLIENT_LIST.
  xcb_connection_t* c = xcb_connect(xvfb_->display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t frame = xcb_generate_id(c);
  const xcb_window_t client = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, screen->root, 10, 10, 200, 120, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, client, frame, 0, 20, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  const uint32_t pid = uint32_t(getpid());
  // Only the client carries the pid. The frame, which is the root's child, has none, so without
  // the client list the result would be empty.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, 1,
                      &client);
  // A mapped window is viewable only when its ancestors are mapped too, so the client becomes
  // visible with the frame's mapping.
  xcb_map_window(c, client);
  xcb_map_window(c, frame);
  // A round trip: the server handles one connection's requests in order, so this reply means the
  // windows and properties are in place before the desk looks through its own connection.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  auto own = desk_->windows(deadline());
  ASSERT_TRUE(own);
  ASSERT_EQ(own->size(), 1u);
  EXPECT_EQ((*own)[0].contentView, client);
  EXPECT_TRUE((*own)[0].visible);
  xcb_disconnect(c);
}

// Connects separately from the desk, so the change reaches it from outside. The reply is awaited
// before disconnecting, so the request has been handled by then.
void forceScreenSaver(const std::string& display, uint8_t mode) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_force_screen_saver(c, mode);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

TEST_F(X11WindowServerTest, TheScreenSaverPutsEveryDisplayToSleepAndTellsTheWatch) {
  // Opened before the first change, so that the switch to sleep happens while it is watching.
  auto watch = ScreenSleepWatch::open(xvfb_->display(), deadline(generousNs));
  ASSERT_NE(watch, nullptr);
  auto display = desk_->onlineDisplays(32, deadline());
  ASSERT_TRUE(display && !display->empty());
  // Compared with false rather than negated: an absent answer must fail here.
  EXPECT_EQ(desk_->isAsleep(display->front(), deadline()), false);

  forceScreenSaver(xvfb_->display(), XCB_SCREEN_SAVER_ACTIVE);
  EXPECT_EQ(watch->next(deadline(generousNs)), true);
  EXPECT_EQ(desk_->isAsleep(display->front(), deadline()), true);

  forceScreenSaver(xvfb_->display(), XCB_SCREEN_SAVER_RESET);
  EXPECT_EQ(watch->next(deadline(generousNs)), false);
  EXPECT_EQ(desk_->isAsleep(display->front(), deadline()), false);
  EXPECT_EQ(watch->next(deadline(50'000'000)), std::nullopt) << "no change, no event";
}

TEST_F(X11WindowServerTest, AServerThatGoesAwayGivesNothing) {
  // Makes the connection first, so the next call meets an established one that broke. That call
  // drops it, and the later ones have to connect anew.
  ASSERT_TRUE(desk_->screens(deadline()));
  xvfb_.reset();
  EXPECT_FALSE(desk_->screens(deadline()));
  EXPECT_FALSE(desk_->onScreenWindows(deadline()));
  EXPECT_EQ(desk_->isAsleep(1, deadline()), std::nullopt);
}

TEST(X11WindowServerSilentServer, ASetupThatNeverEndsIsLeftBehindByTheDeadline) {
  // A listener that accepts and never answers the connection setup, on the
  // abstract socket that xcb tries first for a local display: the first
  // display number whose name is free, so that no server of another test is
  // in the way.
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int display = 4000;
  for (; display < 5000; ++display) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = "/tmp/.X11-unix/X";
    name += std::to_string(display);
    // sun_path[0] stays 0, which marks an abstract name. The length below counts exactly the bytes
    // used, 1 + 20 for "/tmp/.X11-unix/X4000", because trailing zeros would be part of the name.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0) break;
  }
  ASSERT_LT(display, 5000);
  // The kernel completes connections into the backlog without accept being called, so the client
  // connects and then waits for a setup reply.
  ASSERT_EQ(listen(listener, 4), 0);
  {
    std::string name = ":";
    name += std::to_string(display);
    // The inner scope destroys the desk while the setup is still pending, so its destructor is
    // covered by the test as well.
    X11WindowServer desk(name, getpid());
    const int64_t start = now();
    EXPECT_FALSE(desk.screens(start + budgetNs));
    EXPECT_GE(now() - start, budgetNs) << "the setup was waited for";
    EXPECT_FALSE(desk.onScreenWindows(now() + budgetNs)) << "the same setup is still pending";
    EXPECT_LT(now() - start, generousNs);
  }
  // Closing the listener ends the pending setup on its own thread.
  close(listener);
}

}  // namespace
}  // namespace desk::x11
