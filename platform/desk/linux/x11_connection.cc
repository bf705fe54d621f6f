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

#include "core/clock.h"

namespace desk::x11 {

X11Connection::~X11Connection() { xcb_disconnect(connection_); }

bool X11Connection::setUp(int screenNumber) {
  if (xcb_connection_has_error(connection_)) return false;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return false;
  root_ = screens.data->root;
  rootWidth_ = screens.data->width_in_pixels;
  rootHeight_ = screens.data->height_in_pixels;

  // Extension data is cached by xcb after this, so that the extensions'
  // request functions never wait for a query later, on the caller's thread.
  for (xcb_extension_t* extension : {&xcb_randr_id, &xcb_dpms_id, &xcb_screensaver_id}) {
    xcb_prefetch_extension_data(connection_, extension);
  }
  const char* names[] = {"_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_PID", "_NET_ACTIVE_WINDOW"};
  xcb_atom_t* targets[] = {&atoms_.windowType, &atoms_.windowTypeDock, &atoms_.windowPid, &atoms_.activeWindow};
  xcb_intern_atom_cookie_t cookies[4];
  for (int i = 0; i < 4; ++i) cookies[i] = xcb_intern_atom(connection_, 0, uint16_t(std::strlen(names[i])), names[i]);
  for (int i = 0; i < 4; ++i) {
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(connection_, cookies[i], nullptr));
    if (!atom) return false;
    *targets[i] = atom->atom;
  }
  const auto present = [&](xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, extension);
    return data && data->present;
  };
  if (present(&xcb_randr_id)) {
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr));
    hasMonitors_ = version && (version->major_version > 1 || version->minor_version >= 5);
  }
  if (present(&xcb_dpms_id)) {
    Reply<xcb_dpms_capable_reply_t> capable(xcb_dpms_capable_reply(connection_, xcb_dpms_capable(connection_), nullptr));
    hasDpms_ = capable && capable->capable;
  }
  hasScreenSaver_ = present(&xcb_screensaver_id);
  return !xcb_connection_has_error(connection_);
}

void* X11Connection::waitRaw(unsigned int sequence, int64_t deadlineNs) {
  if (broken_) return nullptr;
  if (xcb_flush(connection_) <= 0) {
    broken_ = true;
    return nullptr;
  }
  while (true) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection_, sequence, &reply, &error)) {
      std::free(error);
      if (!reply && xcb_connection_has_error(connection_)) broken_ = true;
      return reply;
    }
    const int64_t left = deadlineNs - core::uptimeNanoseconds();
    if (left <= 0) break;
    pollfd pfd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    if (::poll(&pfd, 1, int((left + 999999) / 1000000)) < 0 && errno != EINTR) break;
  }
  broken_ = true;
  return nullptr;
}

// One connection setup, shared by the thread that runs it and whoever waits.
struct X11Connector::Attempt {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::unique_ptr<X11Connection> connection;  // null when it failed
};

X11Connector::~X11Connector() = default;

std::unique_ptr<X11Connection> X11Connector::open(int64_t deadlineNs) {
  if (!pending_) {
    auto attempt = std::make_shared<Attempt>();
    try {
      std::thread([attempt, name = displayName_] {
        int screenNumber = 0;
        xcb_connection_t* xcb = xcb_connect(name.empty() ? nullptr : name.c_str(), &screenNumber);
        std::unique_ptr<X11Connection> connection(new X11Connection(xcb));
        if (!connection->setUp(screenNumber)) connection.reset();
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
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::nanoseconds(std::max<int64_t>(0, deadlineNs - core::uptimeNanoseconds()));
  if (!pending_->finished.wait_until(lock, deadline, [&] { return pending_->done; })) return nullptr;
  std::unique_ptr<X11Connection> connection = std::move(pending_->connection);
  lock.unlock();
  pending_.reset();
  return connection;
}

}  // namespace desk::x11
