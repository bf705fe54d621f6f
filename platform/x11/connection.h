// Connection: one connection to an X server and its first screen. xcb is
// thread-safe, so one connection may be used from several threads; events,
// though, go to whoever polls them, so a part that waits for events of its own
// (a capture stream, a picker window) opens a connection of its own.
//
// Errors of requests sent without a check arrive as events; nothing here prints
// them, and callers drop them with the events they do not want.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <xcb/xcb.h>

#include "core/expected.h"
#include "platform/x11/x11_error.h"

namespace x11 {

class Connection {
 public:
  // `display` as in DISPLAY (":3"); absent: the DISPLAY environment variable.
  static core::Expected<std::unique_ptr<Connection>, X11Error> open(
      std::optional<std::string> display = std::nullopt);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  // The descriptor to poll for events.
  int fd() const { return xcb_get_file_descriptor(connection_); }
  // The connection broke (the server went away); every later request fails.
  std::optional<X11Error> broken() const;

  // Waits for the answer to a checked request.
  core::Expected<void, X11Error> check(xcb_void_cookie_t cookie) const;
  // Whether the server has the extension, by its protocol name ("MIT-SHM").
  bool hasExtension(xcb_extension_t* extension) const;

 private:
  Connection(xcb_connection_t* connection, xcb_screen_t* screen)
      : connection_(connection), screen_(screen) {}

  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
};

// Takes the reply of `cookie` with its xcb_*_reply function: the reply, owned,
// or the error it came with.
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, void (*)(void*)>;

template <class Reply, class Cookie, class Fetch>
core::Expected<ReplyPtr<Reply>, X11Error> reply(const Connection& connection, Fetch fetch,
                                                Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply* answer = fetch(connection.get(), cookie, &error);
  if (!answer) {
    if (!error) {
      if (auto broken = connection.broken()) return core::unexpected(*broken);
    }
    return core::unexpected(errorFromReply(error));
  }
  return ReplyPtr<Reply>(answer, &std::free);
}

}  // namespace x11
