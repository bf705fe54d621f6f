#include "core/standard_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace core {
namespace {

bool isDevNull(int fd) {
  struct stat seen, null;
  return fstat(fd, &seen) == 0 && stat("/dev/null", &null) == 0 && seen.st_rdev == null.st_rdev &&
         S_ISCHR(seen.st_mode);
}

// Runs the guard in a child with the descriptors of `closedMask` closed; the
// child's exit status encodes what it found, 0 when all was as expected.
int guardInChild(unsigned closedMask) {
  pid_t child = fork();
  if (child == 0) {
    for (int fd = 0; fd <= 2; ++fd)
      if ((closedMask >> fd) & 1u) close(fd);
    StandardDescriptors guarded = openStandardDescriptors();
    if (!guarded.open) _exit(10);
    if (guarded.reopened != closedMask) _exit(11);
    for (int fd = 0; fd <= 2; ++fd) {
      if (fcntl(fd, F_GETFD) < 0) _exit(12);
      if (((closedMask >> fd) & 1u) && !isDevNull(fd)) _exit(13);
    }
    // What the program opens next gets a number above 2.
    int next = open("/dev/null", O_RDONLY);
    _exit(next > 2 ? 0 : 14);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(OpenStandardDescriptors, FillsEveryClosedOneWithDevNull) {
  for (unsigned mask = 0; mask < 8; ++mask) EXPECT_EQ(guardInChild(mask), 0) << "closed mask " << mask;
}

}  // namespace
}  // namespace core
