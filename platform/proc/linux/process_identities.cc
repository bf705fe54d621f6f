/*
 * Asks the kernel afresh on each call, so parentPid gives a different answer once the original
 * parent has exited.
 */
#include "platform/proc/linux/process_identities.h"

#include <unistd.h>

#include "platform/proc/linux/identity.h"

namespace proc::linux_proc {

pid_t LinuxProcessIdentities::parentPid() { return getppid(); }

core::Expected<ProcessIdentity, ProcError> LinuxProcessIdentities::identity(pid_t pid) {
  return readStartIdentity(pid);
}

}  // namespace proc::linux_proc
