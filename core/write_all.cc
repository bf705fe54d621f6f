/*
 * Loops over write, dropping the bytes each call accepted from the view; an empty buffer succeeds
 * without a call.
 */
#include "core/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace core {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes.remove_prefix(size_t(count));
  }
  return true;
}

}  // namespace core
