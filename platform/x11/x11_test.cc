/*
 * Checks the X11 layer first on plain text and then against live servers. The scale cases need no
 * display, while the last two tests each start an Xvfb server of their own and open a connection
 * to it. Failures are checked through the kind or code of the X11Error that comes back.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/x11/atoms.h"
#include "platform/x11/connection.h"
#include "platform/x11/monitors.h"
#include "platform/x11/properties.h"
#include "platform/x11/resources.h"
#include "testing/test_window_process.h"
#include "testing/xvfb_server.h"

namespace x11 {
namespace {

TEST(Resources, ReadsXftDpiFromTheDatabaseText) {
  struct Case {
    const char* name;
    const char* database;
    double scale;
  };
  // The scale is the dpi over 96: 192 gives 2 and 144 gives 1.5. A missing, unreadable, zero or
  // negative value gives 1.
  const Case cases[] = {
      {"absent", "Xcursor.size:\t24\n", 1},
      {"doubled", "Xcursor.size:\t24\nXft.dpi:\t192\n", 2},
      {"spaces and no newline", "Xft.dpi :  144", 1.5},
      {"not a number", "Xft.dpi:\tlarge\n", 1},
      {"zero", "Xft.dpi:\t0\n", 1},
      {"negative", "Xft.dpi:\t-96\n", 1},
      {"a longer name is another resource", "Xft.dpiX:\t192\n", 1},
      {"empty database", "", 1},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(pointPixelScale(c.database), c.scale) << c.name;
}

TEST(Connection, WithoutAServerIsNoDisplay) {
  auto connection = Connection::open(":65000");
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().kind, X11Error::Kind::noDisplay);
}

TEST(Connection, ReadsMonitorsScaleAndPropertiesOfARealServer) {
  auto server = testbed::XvfbServer::start({.width = 1024, .height = 600});
  ASSERT_TRUE(server) << server.error();
  auto connection = Connection::open((*server)->display());
  ASSERT_TRUE(connection) << connection.error().reason;
  const Connection& c = **connection;

  auto found = monitors(c);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].width, 1024);
  EXPECT_EQ((*found)[0].height, 600);
  EXPECT_NE((*found)[0].id, 0u);

  auto database = resourceDatabase(c);
  ASSERT_TRUE(database);
  EXPECT_DOUBLE_EQ(pointPixelScale(*database), 1);
  // The dpi changes while the connection stays open, so the second read must fetch the database
  // afresh: 192 / 96 = 2.
  ASSERT_TRUE((*server)->setDpi(192));
  database = resourceDatabase(c);
  ASSERT_TRUE(database);
  EXPECT_DOUBLE_EQ(pointPixelScale(*database), 2);

  auto window = testbed::TestWindowProcess::start((*server)->display(), {"--title", "Grüße"});
  ASSERT_TRUE(window) << window.error();
  AtomCache atoms(c);
  auto title = readProperty(c, (*window)->window(), atoms.get("_NET_WM_NAME"), atoms.get("UTF8_STRING"));
  ASSERT_TRUE(title);
  EXPECT_EQ(std::string(title->begin(), title->end()), "Grüße");
  auto pid = readProperty32(c, (*window)->window(), atoms.get("_NET_WM_PID"), XCB_ATOM_CARDINAL);
  ASSERT_TRUE(pid);
  ASSERT_EQ(pid->size(), 1u);
  EXPECT_EQ(static_cast<pid_t>((*pid)[0]), (*window)->pid());

  (*window)->end();
  // The server destroys the window once it notices that its client went,
  // which may be a little after the process ended.
  auto gone = readProperty(c, (*window)->window(), XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
  // Ends at the first read that fails. The 30 seconds only bound the wait, so a window that never
  // goes fails the assertion below instead of hanging the test.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       gone && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gone = readProperty(c, (*window)->window(), XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
  }
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().errorCode, X11Error::badWindow);
}

TEST(Connection, AServerThatEndsBreaksTheConnection) {
  auto server = testbed::XvfbServer::start();
  ASSERT_TRUE(server) << server.error();
  auto connection = Connection::open((*server)->display());
  ASSERT_TRUE(connection);
  // Resets the pointer inside the result, which ends the server while the connection object lives
  // on. The next request must then report connectionLost, not noDisplay as a failed open does.
  server->reset();
  auto found = monitors(**connection);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, X11Error::Kind::connectionLost);
  EXPECT_TRUE((*connection)->broken());
}

}  // namespace
}  // namespace x11
