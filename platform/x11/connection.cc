/*
 * Opens an X connection, picks its screen and reports failures as X11Error values. open hands out
 * a Connection only when both the connection and the screen are usable, and that object then
 * disconnects in its destructor. check and broken both report a connection that has failed since.
 */
#include "platform/x11/connection.h"

#include <cstdlib>

namespace x11 {

core::Expected<std::unique_ptr<Connection>, X11Error> Connection::open(
    std::optional<std::string> display) {
  if (!display) {
    const char* named = std::getenv("DISPLAY");
    if (!named || !*named) return core::unexpected(X11Error{X11Error::Kind::noDisplay, 0, "DISPLAY is not set"});
    display = named;
  }
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(display->c_str(), &screenNumber);
  // xcb_connect returns an object even when it fails, so the error state tells the outcome, and
  // the object must still be disconnected.
  if (int failure = xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    X11Error error = errorFromConnection(failure);
    if (error.kind == X11Error::Kind::connectionLost) error.kind = X11Error::Kind::noDisplay;
    error.reason = "cannot open X display " + *display;
    return core::unexpected(std::move(error));
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Screen 2 of three is reached in two steps with rem at 1; with only two screens rem falls to 0
  // and open fails.
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    xcb_disconnect(connection);
    return core::unexpected(X11Error{X11Error::Kind::noDisplay, 0, "no such X screen"});
  }
  return std::unique_ptr<Connection>(new Connection(connection, screens.data));
}

Connection::~Connection() { xcb_disconnect(connection_); }

std::optional<X11Error> Connection::broken() const {
  if (int failure = xcb_connection_has_error(connection_)) return errorFromConnection(failure);
  return std::nullopt;
}

core::Expected<void, X11Error> Connection::check(xcb_void_cookie_t cookie) const {
  if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
    return core::unexpected(errorFromReply(error));
  }
  // xcb_request_check also returns null on a broken connection, so null alone does not prove
  // success.
  if (auto failure = broken()) return core::unexpected(*failure);
  return {};
}

bool Connection::hasExtension(xcb_extension_t* extension) const {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, extension);
  return data && data->present;
}

}  // namespace x11
