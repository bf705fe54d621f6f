// writeAll: the whole of a buffer to a descriptor, in as many write calls as
// it takes, so that a signal (EINTR) or a short write (a pipe that takes the
// bytes in parts) never leaves half a line behind. Thread-safe as write(2)
// is; the descriptor stays the caller's.
#pragma once

#include <string_view>

namespace core {

// False at the first write that fails (errno says why) or writes nothing.
bool writeAll(int fd, std::string_view bytes);

}  // namespace core
