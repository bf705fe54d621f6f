#include "core/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace core {

StandardDescriptors openStandardDescriptors() {
  StandardDescriptors result;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is taken, and every number below fd is open by
    // now, so the open lands on fd itself.
    int opened = open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return result;
    }
    result.reopened |= 1u << fd;
  }
  result.open = true;
  return result;
}

}  // namespace core
