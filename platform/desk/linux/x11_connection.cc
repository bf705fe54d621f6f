/*
 * Sets up X connections and bounds how long a caller waits on them. The connector runs the
 * blocking setup on a detached thread, and the two share an attempt object that carries the
 * finished connection back under a mutex. After that, replies are polled for against a deadline,
 * and a missed one marks the connection broken for good. Setup steps wait without a deadline, so
 * they belong on that thread, before the connection is handed over.
 */
#include "platform/desk/linux/x11_connection.h"

#include <poll.h>
#include <xcb/dpms.h>
#include <xcb/randr.h>
#include <xcb/screensaver.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/monotonic_clock.h"
#include "platform/x11/atoms.h"
#include "platform/x11/resources.h"

namespace desk::x11 {
namespace {

// Real time: the waits are on the display's socket.
core::MonotonicClock realClock;
int64_t now() { return *realClock.nowNanoseconds(); }

}  // namespace

bool X11Connection::setUp() {
  // Extension data is cached by xcb after this, so that the extensions'
  // request functions never wait for a query later, on the caller's thread.
  for (xcb_extension_t* extension : {&xcb_randr_id, &xcb_dpms_id, &xcb_screensaver_id}) {
    xcb_prefetch_extension_data(xcb(), extension);
  }
  ::x11::AtomCache atoms(*connection_);
  atoms.prefetch(
      {"_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_PID", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST"});
  atoms_ = Atoms{atoms.get("_NET_WM_WINDOW_TYPE"), atoms.get("_NET_WM_WINDOW_TYPE_DOCK"), atoms.get("_NET_WM_PID"),
                 atoms.get("_NET_ACTIVE_WINDOW"), atoms.get("_NET_CLIENT_LIST")};
  if (connection_->hasExtension(&xcb_randr_id)) {
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(xcb(), xcb_randr_query_version(xcb(), 1, 5), nullptr));
    // Version 1.4 fails both tests, 1.5 passes by its minor number and 2.0 by its major; no reply
    // counts as no monitors.
    hasMonitors_ = version && (version->major_version > 1 || version->minor_version >= 5);
  }
  if (connection_->hasExtension(&xcb_dpms_id)) {
    Reply<xcb_dpms_capable_reply_t> capable(xcb_dpms_capable_reply(xcb(), xcb_dpms_capable(xcb()), nullptr));
    hasDpms_ = capable && capable->capable;
  }
  hasScreenSaver_ = connection_->hasExtension(&xcb_screensaver_id);
  if (auto database = ::x11::resourceDatabase(*connection_)) pointPixelScale_ = ::x11::pointPixelScale(*database);
  return !connection_->broken();
}

void* X11Connection::waitRaw(unsigned int sequence, int64_t deadlineNs) {
  if (broken_) return nullptr;
  // The request may still sit in xcb's output buffer, and polling for its reply does not send it;
  // unflushed, the wait would run out its deadline.
  if (xcb_flush(xcb()) <= 0) {
    broken_ = true;
    return nullptr;
  }
  while (true) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // True once the request is settled, also by an X error or a lost connection. Both leave reply
    // null, so the connection is checked to tell them apart; the error is the caller's to free.
    if (xcb_poll_for_reply(xcb(), sequence, &reply, &error)) {
      std::free(error);
      if (!reply && xcb_connection_has_error(xcb())) broken_ = true;
      return reply;
    }
    const int64_t left = deadlineNs - now();
    if (left <= 0) break;
    pollfd pfd{connection_->fd(), POLLIN, 0};
    if (::poll(&pfd, 1, int((left + 999999) / 1000000)) < 0 && errno != EINTR) break;
  }
  // Reached at the deadline or when poll fails. Later waits on this connection then return null at
  // once.
  broken_ = true;
  return nullptr;
}

// One connection setup, shared by the thread that runs it and whoever waits.
struct X11Connector::Attempt {
  // Guards done and connection, which the setup thread writes and the opener reads.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::unique_ptr<X11Connection> connection;  // null when it failed
};

// Does not wait for a running setup: its thread holds its own reference to the attempt, and the
// last holder frees a connection nobody collected.
X11Connector::~X11Connector() = default;

// A call that times out keeps pending_, so the next one waits for the same setup. If setup takes 3
// s, an open with a 1 s deadline returns null, and one made at 2.5 s with the same allowance gets
// the connection. A finished setup, even a failed one, is dropped, and the next call starts
// afresh.
std::unique_ptr<X11Connection> X11Connector::open(int64_t deadlineNs) {
  if (!pending_) {
    auto attempt = std::make_shared<Attempt>();
    try {
      // Captures the attempt and a copy of the name but not this, since the connector may be gone
      // before the thread ends.
      std::thread([attempt, name = displayName_] {
        std::unique_ptr<X11Connection> connection;
        auto opened = ::x11::Connection::open(name.empty() ? std::nullopt : std::optional<std::string>(name));
        if (opened) {
          connection.reset(new X11Connection(std::move(*opened)));
          if (!connection->setUp()) connection.reset();
        }
        std::lock_guard lock(attempt->mutex);
        attempt->connection = std::move(connection);
        attempt->done = true;
        attempt->finished.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return nullptr;
    }
    pending_ = std::move(attempt);
  }
  std::unique_lock lock(pending_->mutex);
  // Carries the time left over to the clock wait_until uses. A deadline already past becomes 0,
  // which still collects a setup that is done.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::nanoseconds(std::max<int64_t>(0, deadlineNs - now()));
  if (!pending_->finished.wait_until(lock, deadline, [&] { return pending_->done; })) return nullptr;
  std::unique_ptr<X11Connection> connection = std::move(pending_->connection);
  // The mutex lives inside the attempt, so it is released before the reset that may destroy it.
  lock.unlock();
  pending_.reset();
  return connection;
}

}  // namespace desk::x11
