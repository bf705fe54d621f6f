// A stream connection to a local (AF_UNIX) socket by its path, the way every
// client of the simulated desk reaches its daemon.
#pragma once

#include <string>

namespace core {

// A connected descriptor (close-on-exec, plus `extraTypeFlags` such as
// SOCK_NONBLOCK), or -1 with errno set. A path that is empty or does not fit
// a socket address is refused (ENAMETOOLONG) rather than cut short, which
// would reach another socket.
int connectUnixSocket(const std::string& path, int extraTypeFlags = 0);

}  // namespace core
