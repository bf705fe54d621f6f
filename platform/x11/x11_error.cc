/*
 * Translates what xcb hands back on failure, an error reply or a connection error code, into
 * X11Error values. Neither function talks to the server; each works from its argument alone.
 */
#include "platform/x11/x11_error.h"

#include <cstdlib>

namespace x11 {

X11Error errorFromReply(xcb_generic_error_t* error) {
  if (!error) return {X11Error::Kind::connectionLost, 0, "no reply from the X server"};
  X11Error result{X11Error::Kind::requestFailed, error->error_code,
                  "X error " + std::to_string(error->error_code) + " for request " +
                      std::to_string(error->major_code) + "." + std::to_string(error->minor_code)};
  // The reply is freed only once its codes are copied into the result, so the caller must not
  // touch the pointer afterwards.
  std::free(error);
  return result;
}

X11Error errorFromConnection(int connectionError) {
  switch (connectionError) {
    case XCB_CONN_CLOSED_PARSE_ERR:
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return {X11Error::Kind::noDisplay, 0, "no such X display"};
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return {X11Error::Kind::missingExtension, 0, "the X server lacks a needed extension"};
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return {X11Error::Kind::connectionLost, 0, "out of memory for the X connection"};
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return {X11Error::Kind::connectionLost, 0, "an X request was too long"};
    // Also takes XCB_CONN_ERROR, and 0 if it is passed.
    default:
      return {X11Error::Kind::connectionLost, 0, "the X server connection broke"};
  }
}

}  // namespace x11
