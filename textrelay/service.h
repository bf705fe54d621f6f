// The service's main loop: requests from a file descriptor, one JSON object
// per newline-ended line; one reply line per request on another descriptor.
// An empty line, end of input, a read error, an over-long line, a malformed
// request or a failed write ends the loop; the caller then clears the target
// and exits 0. Bytes read after the line that ended it are dropped.
#pragma once

#include <string_view>

#include "textrelay/relay.h"

namespace textrelay {

// Handles one line (without its newline) and writes its reply; false ends
// the service.
bool command(std::string_view line, Relay& relay, int output);

void runService(int input, int output, Relay& relay);

}  // namespace textrelay
