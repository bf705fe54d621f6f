// PanelDriver: the built screenreel's panel on an X server, used as a person
// would use it: XTest pointer and key events, and what the window shows.
//
// The window is found by the program's pid and its title. Its controls are
// found from the panel's layout: the mark at the start of the header (16, 4),
// 30 x 30, whose dot is red while recording; the control row, the lowest
// drawn row of the window, with the camera toggle at its left end and the
// main button at its right end. The row is measured from the window's picture
// each time, because the status line above it wraps and rows of the settings
// card come and go.
//
// Threading: one owner. Every wait polls the server until its deadline.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "platform/x11/atoms.h"
#include "platform/x11/connection.h"

namespace recorder::testdata {

using Milliseconds = std::chrono::milliseconds;
using Failure = std::string;

// A window's pixels as the server sends them (32-bit BGRX rows).
struct WindowPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgrx;
  std::uint32_t rgb(int x, int y) const;
};

struct Spot {
  int x = 0;
  int y = 0;
};

// The drawn part of the control row, in window coordinates.
struct ControlRow {
  int top = 0;
  int bottom = 0;  // inclusive
  int left = 0;
  int right = 0;  // inclusive
};

class PanelDriver {
 public:
  // Waits until the panel window of `pid` is mapped and drawn.
  static core::Expected<std::unique_ptr<PanelDriver>, Failure> attach(const std::string& display, pid_t pid,
                                                                      Milliseconds timeout);
  ~PanelDriver();

  xcb_window_t window() const { return window_; }

  core::Expected<WindowPicture, Failure> picture(xcb_window_t window) const;
  core::Expected<ControlRow, Failure> controlRow() const;

  // Clicks the main button (whatever it reads now).
  core::Expected<void, Failure> pressMainButton();
  // Clicks the camera toggle and waits for the camera shape row to appear.
  core::Expected<void, Failure> switchCameraOn(Milliseconds timeout);
  // The main button while no source is chosen opens the source menu; `downs`
  // presses of the Down key from its first item, then Return, choose an item.
  core::Expected<void, Failure> chooseFromMenu(int downs, Milliseconds timeout);
  // The menu's last item opens the picker window, which is returned.
  core::Expected<xcb_window_t, Failure> openPicker(Milliseconds timeout);
  // Opens the picker and clicks its row `row`.
  core::Expected<void, Failure> chooseInPicker(int row, Milliseconds timeout);

  // Waits until the framing view shows a picture with at least `pixels`
  // pixels of `rgb`: the live or recording preview of a source of that colour.
  core::Expected<void, Failure> waitForPreview(std::uint32_t rgb, int pixels, Milliseconds timeout);
  // Whether the header's mark shows its red recording dot.
  bool recording() const;
  core::Expected<void, Failure> waitForRecording(Milliseconds timeout);
  // A window the program shows over the panel (transient for it): the alert.
  core::Expected<xcb_window_t, Failure> waitForAlert(Milliseconds timeout);
  // Whether `window` is still mapped.
  bool mapped(xcb_window_t window) const;

  void click(xcb_window_t window, Spot spot);
  void pointAt(xcb_window_t window, Spot spot);
  // Presses and releases the key that types `keysym`.
  core::Expected<void, Failure> pressKey(std::uint32_t keysym);
  // What a window manager sends when the title bar's close button is clicked.
  void closeWindow();

 private:
  PanelDriver(std::unique_ptr<x11::Connection> connection, pid_t pid);
  std::optional<Spot> origin(xcb_window_t window) const;
  // Waits, after the clicks that open one, for a popup window of the program.
  core::Expected<xcb_window_t, Failure> waitForPopup(Milliseconds timeout);
  void sync() const;

  std::unique_ptr<x11::Connection> connection_;
  mutable x11::AtomCache atoms_;
  pid_t pid_;
  xcb_window_t window_ = XCB_NONE;
};

namespace keysym {
inline constexpr std::uint32_t returnKey = 0xff0d;
inline constexpr std::uint32_t down = 0xff54;
inline constexpr std::uint32_t end = 0xff57;
}  // namespace keysym

}  // namespace recorder::testdata
