// ProcessIdentities on Linux: getppid, and one read of /proc/<pid>/stat per
// identity (readStartIdentity). Stateless.
#pragma once

#include "platform/proc/process_identities.h"

namespace proc::linux_proc {

class LinuxProcessIdentities final : public ProcessIdentities {
 public:
  pid_t parentPid() override;
  core::Expected<ProcessIdentity, ProcError> identity(pid_t pid) override;
};

}  // namespace proc::linux_proc
