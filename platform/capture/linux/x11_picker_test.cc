/*
 * Drives the picker from the outside on a private Xvfb server: the fixture puts one titled window
 * on the screen, and the tests send synthetic pointer and key events over a second connection.
 * Each round calls present(), waits in opened() until the window is up, sends the input and
 * compares the text that answers_->next() returns. The wait has to come first, because the picker
 * opens on its own thread and earlier events would miss its window.
 */
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include "platform/capture/linux/x11_picker.h"
#include "platform/capture/testdata/picker_answers.h"
#include "platform/x11/connection.h"
#include "testing/test_window_process.h"
#include "testing/xvfb_server.h"

namespace capture::linux_capture {
namespace {

class X11PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testbed::XvfbServer::start({.width = 800, .height = 600});
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    // A connection separate from the picker's, so the input reaches the picker through the server
    // as a user's would.
    auto connection = x11::Connection::open(server_->display());
    ASSERT_TRUE(connection);
    input_ = std::move(*connection);
    auto target = testbed::TestWindowProcess::start(server_->display(), {"--title", "Target", "--geometry", "200x150+300+300"});
    ASSERT_TRUE(target) << target.error();
    target_ = std::move(*target);
    picker_ = std::make_unique<X11ContentSharingPicker>(server_->display());
    picker_->addObserver(answers_);
    picker_->setActive(true);
  }
  // Waits for the picker's window to be up.
  bool opened() {
    // Polls for at least 30 seconds (3000 sleeps of 10 ms) before giving up, so a slow machine
    // does not fail the test.
    for (int i = 0; i < 3000; ++i) {
      if (picker_->openWindow()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void clickRow(int row) {
    xcb_connection_t* c = input_->get();
    // With the picker's top edge taken as y = 40, this aims 20 pixels into the row: row 0 gives 40
    // + 8 + 0 + 20 = 68 and row 1 gives 132, both at x = 290.
    int16_t x = 40 + 250, y = static_cast<int16_t>(40 + X11ContentSharingPicker::rowTop +
                                                   row * X11ContentSharingPicker::rowHeight + 20);
    // The motion goes first because a fake button event acts wherever the pointer already is.
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, input_->root(), x, y, 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // xcb only buffers requests, so without the flush the events might stay in this process.
    xcb_flush(c);
  }
  void pressEscape() {
    xcb_connection_t* c = input_->get();
    // Escape has keycode 9 in the server's default keymap.
    xcb_test_fake_input(c, XCB_KEY_PRESS, 9, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, 9, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
  }

  std::unique_ptr<testbed::XvfbServer> server_;
  std::unique_ptr<x11::Connection> input_;
  std::unique_ptr<testbed::TestWindowProcess> target_;
  // The observer is registered as a weak pointer, so the fixture holds the owning reference.
  std::shared_ptr<testdata::PickerAnswers> answers_ = std::make_shared<testdata::PickerAnswers>();
  // Declared last and so destroyed first, while the server and the observer still exist.
  std::unique_ptr<X11ContentSharingPicker> picker_;
};

TEST_F(X11PickerTest, AClickChoosesAWindowOrADisplayAndEscapeCancels) {
  picker_->present();
  ASSERT_TRUE(opened());
  clickRow(0);
  EXPECT_EQ(answers_->next(), "window " + std::to_string(target_->window()));

  picker_->present();
  ASSERT_TRUE(opened());
  // Windows are listed before displays, so with one target window row 1 is a display.
  clickRow(1);
  EXPECT_EQ(answers_->next().rfind("display ", 0), 0u);

  picker_->present();
  ASSERT_TRUE(opened());
  // The pointer must be over the window for its keys to reach it without a window manager.
  xcb_test_fake_input(input_->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, input_->root(), 100, 60, 0);
  pressEscape();
  EXPECT_EQ(answers_->next(), "cancelled");
}

TEST_F(X11PickerTest, ExcludedWindowsAreNotOfferedAndAnInactivePickerOrNoServerFails) {
  ContentSharingPickerConfiguration configuration;
  // With the only target window excluded, row 0 is a display instead.
  configuration.excludedWindowIDs = {target_->window()};
  picker_->setDefaultConfiguration(configuration);
  picker_->present();
  ASSERT_TRUE(opened());
  clickRow(0);
  EXPECT_EQ(answers_->next().rfind("display ", 0), 0u);

  picker_->setActive(false);
  picker_->present();
  EXPECT_EQ(answers_->next(), "failed -3802");

  // No server is expected at this display name, so the failure comes from the connection, though
  // the code is the same as for an inactive picker.
  X11ContentSharingPicker nowhere(std::string(":65003"));
  nowhere.addObserver(answers_);
  nowhere.setActive(true);
  nowhere.present();
  EXPECT_EQ(answers_->next(), "failed -3802");
}

TEST_F(X11PickerTest, MakingThePickerInactiveClosesItWithoutAnAnswer) {
  picker_->present();
  ASSERT_TRUE(opened());
  picker_->setActive(false);
  // The window goes away asynchronously, so the test polls before presenting again.
  for (int i = 0; i < 3000 && picker_->openWindow(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(picker_->openWindow());
  picker_->setActive(true);
  picker_->present();
  ASSERT_TRUE(opened());
  clickRow(0);
  EXPECT_EQ(answers_->next(), "window " + std::to_string(target_->window()));
}

}  // namespace
}  // namespace capture::linux_capture
