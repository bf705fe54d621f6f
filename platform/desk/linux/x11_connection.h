// X11Connection: one connection to an X display (platform/x11) for the desk's
// window server, with the atoms, extensions and point scale it uses looked up
// once, and replies waited for only until a deadline (ns of uptime).
//
// Opening runs on a thread of its own (the connection setup, the extension
// and atom queries and the shared layer's readers block without a timeout);
// the caller waits for it until its deadline, and a setup still running then
// is picked up by the next open.
// A connection that missed a reply (or that the server broke) reports
// broken(), and its owner drops it. One thread at a time per connection.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/x11/connection.h"

namespace desk::x11 {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Atoms {
  xcb_atom_t windowType = XCB_ATOM_NONE;      // _NET_WM_WINDOW_TYPE
  xcb_atom_t windowTypeDock = XCB_ATOM_NONE;  // _NET_WM_WINDOW_TYPE_DOCK
  xcb_atom_t windowPid = XCB_ATOM_NONE;       // _NET_WM_PID
  xcb_atom_t activeWindow = XCB_ATOM_NONE;    // _NET_ACTIVE_WINDOW
  xcb_atom_t clientList = XCB_ATOM_NONE;      // _NET_CLIENT_LIST
};

class X11Connection {
 public:
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  xcb_connection_t* xcb() const { return connection_->get(); }
  xcb_window_t root() const { return connection_->root(); }
  uint16_t rootWidth() const { return connection_->screen()->width_in_pixels; }
  uint16_t rootHeight() const { return connection_->screen()->height_in_pixels; }
  // Pixels per point, from the desktop's Xft.dpi when the connection was made.
  double pointPixelScale() const { return pointPixelScale_; }
  const Atoms& atoms() const { return atoms_; }
  bool hasMonitors() const { return hasMonitors_; }  // RandR 1.5
  bool hasDpms() const { return hasDpms_; }
  bool hasScreenSaver() const { return hasScreenSaver_; }

  // The reply to the request with this sequence number; null for an X error
  // reply, and null with broken() set when it did not come by the deadline.
  template <class T>
  Reply<T> wait(unsigned int sequence, int64_t deadlineNs) {
    return Reply<T>(static_cast<T*>(waitRaw(sequence, deadlineNs)));
  }
  bool broken() const { return broken_; }

 private:
  friend class X11Connector;
  explicit X11Connection(std::unique_ptr<::x11::Connection> connection) : connection_(std::move(connection)) {}
  // The setup steps after connecting, blocking; false when the display is unusable.
  bool setUp();
  void* waitRaw(unsigned int sequence, int64_t deadlineNs);

  std::unique_ptr<::x11::Connection> connection_;
  double pointPixelScale_ = 1;
  Atoms atoms_;
  bool hasMonitors_ = false;
  bool hasDpms_ = false;
  bool hasScreenSaver_ = false;
  bool broken_ = false;
};

// Opens connections to one display, at most one setup at a time.
class X11Connector {
 public:
  // displayName empty: $DISPLAY.
  explicit X11Connector(std::string displayName) : displayName_(std::move(displayName)) {}
  ~X11Connector();
  X11Connector(const X11Connector&) = delete;
  X11Connector& operator=(const X11Connector&) = delete;

  // A set-up connection, or null when there is none by the deadline.
  std::unique_ptr<X11Connection> open(int64_t deadlineNs);

 private:
  struct Attempt;
  std::string displayName_;
  std::shared_ptr<Attempt> pending_;
};

}  // namespace desk::x11
