#include "textrelay/system.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "core/clock.h"
#include "platform/proc/linux/identity.h"

namespace textrelay {

void System::sleep(int64_t nanoseconds) {
  timespec wait{time_t(nanoseconds / 1'000'000'000), long(nanoseconds % 1'000'000'000)};
  while (nanosleep(&wait, &wait) < 0 && errno == EINTR) {
  }
}

int64_t HostSystem::now() { return core::uptimeNanoseconds(); }

pid_t HostSystem::parentPid() { return getppid(); }

std::optional<ProcessIdentity> HostSystem::identity(pid_t pid) {
  // Only the start time is compared, so one read of /proc/<pid>/stat does.
  auto identity = proc::linux_proc::readStartIdentity(pid);
  // A zombie has ended: its pid no longer names a process that can take text.
  if (!identity || identity->zombie || identity->startSeconds < 0 || identity->startMicroseconds < 0) {
    return std::nullopt;
  }
  return ProcessIdentity{pid, uint64_t(identity->startSeconds), uint64_t(identity->startMicroseconds)};
}

}  // namespace textrelay
