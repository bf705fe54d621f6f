/*
 * Checks the path before making a socket, so a failed connect is the one error with a descriptor
 * to close.
 */
#include "core/unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace core {

int connectUnixSocket(const std::string& path, int extraTypeFlags) {
  sockaddr_un address{};
  // A path of exactly the array's size is refused too: the copy below includes the terminating
  // NUL.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | extraTypeFlags, 0);
  if (fd < 0) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    // close may overwrite errno, so connect's error is kept across it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace core
