// Reads what an X11 desktop shows into shareable content: the RandR monitors
// as displays, and the windows of the window manager's client list
// (_NET_CLIENT_LIST), or the mapped children of the root when no window manager
// keeps one. Sizes become points through the resource database's Xft.dpi.
//
// Threading: uses the connection and atom cache it is given, from one thread.
#pragma once

#include <xcb/xcb.h>

#include <vector>

#include "core/expected.h"
#include "platform/capture/shareable_content.h"
#include "platform/capture/stream_error.h"
#include "platform/x11/atoms.h"
#include "platform/x11/connection.h"
#include "platform/x11/monitors.h"

namespace capture::linux_capture {

// One listed window with what the backend needs besides the public value.
struct WindowRecord {
  Window window;
  // The child of the root that holds the window: itself, or a window
  // manager's frame around it. Stacking and composing go by this window.
  xcb_window_t topLevel = XCB_WINDOW_NONE;
  int x = 0, y = 0, width = 0, height = 0;  // pixels, root coordinates
};

struct Desktop {
  double pointPixelScale = 1;
  std::vector<x11::Monitor> monitors;  // in the order of content.displays
  std::vector<WindowRecord> windows;   // in the order of content.windows: front to back
  ShareableContent content;
};

// The display list fails with noDisplayList, the window list with noWindowList.
// A window that goes away while it is read is left out.
core::Expected<Desktop, StreamError> readDesktop(const x11::Connection& connection,
                                                 x11::AtomCache& atoms);

// The process that owns `window` by its _NET_WM_PID, or that of the first child
// that has one (a window manager's frame holds the client one level down); 0
// when none says.
pid_t windowOwner(const x11::Connection& connection, x11::AtomCache& atoms, xcb_window_t window);

}  // namespace capture::linux_capture
