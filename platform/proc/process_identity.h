// Who a process is: the facts that tell it apart from a later process that reuses
// its pid, plus the ownership and state the tools branch on. A value; reading it
// is a backend's job (linux/identity.h for the real system).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace proc {

struct ProcessIdentity {
  pid_t pid = 0;
  pid_t parentPid = 0;
  // Start time as wall-clock seconds and microseconds since the epoch, derived
  // from the boot time and the kernel's per-boot start stamp.
  int64_t startSeconds = 0;
  int64_t startMicroseconds = 0;
  // The kernel's own start stamp (clock ticks since boot): exact and stable, the
  // value to compare when asking "is this still the same process".
  uint64_t startTicks = 0;
  uid_t effectiveUser = 0;
  uid_t realUser = 0;
  bool zombie = false;
  // Empty when the system will not say (kernel threads, other users' processes,
  // zombies).
  std::string executablePath;

  // Same process: the pid and the start stamp agree.
  bool sameProcess(const ProcessIdentity& other) const {
    return pid == other.pid && startTicks == other.startTicks;
  }
};

}  // namespace proc
