// X11Error: what went wrong talking to the X server, as a value. xcb reports
// failures three ways (a connection that cannot be made or broke, an error
// reply, a missing extension); all of them end up here, with the X error code
// where there is one.
#pragma once

#include <cstdint>
#include <string>

#include <xcb/xcb.h>

namespace x11 {

struct X11Error {
  enum class Kind {
    noDisplay,         // no server at the display named (or DISPLAY unset)
    connectionLost,    // the server went away or the connection broke
    requestFailed,     // the server answered a request with an error
    missingExtension,  // the server lacks an extension this needs
  };

  Kind kind = Kind::requestFailed;
  std::uint8_t errorCode = 0;  // the X error code, for requestFailed (3: BadWindow, ...)
  std::string reason;

  static constexpr std::uint8_t badWindow = 3;
  static constexpr std::uint8_t badMatch = 8;
  static constexpr std::uint8_t badDrawable = 9;
};

// An error reply; frees it.
X11Error errorFromReply(xcb_generic_error_t* error);
// A connection xcb_connection_has_error reports broken (its code), or a
// missing reply without an error on such a connection.
X11Error errorFromConnection(int connectionError);

}  // namespace x11
