// ProcessIdentities on Linux: getppid, and one read of /proc/<pid>/stat per
// identity (readStartIdentity).
//
// The stat file of the pid asked about last stays open, since a service asks
// about the same process many times in a row and a read through an open file
// costs much less than opening it again. The file stays bound to the process
// it was opened for: once that process is reaped, reads through it fail, and
// the pid is looked up afresh, so the answer is always about the process the
// pid names now. Single-threaded.
#pragma once

#include "platform/proc/process_identities.h"

namespace proc::linux_proc {

class LinuxProcessIdentities final : public ProcessIdentities {
 public:
  LinuxProcessIdentities() = default;
  ~LinuxProcessIdentities() override;
  // A copy starts without a file of its own.
  LinuxProcessIdentities(const LinuxProcessIdentities&) {}
  LinuxProcessIdentities& operator=(const LinuxProcessIdentities& other);

  pid_t parentPid() override;
  core::Expected<ProcessIdentity, ProcError> identity(pid_t pid) override;

 private:
  void forget();

  pid_t keptPid_ = 0;
  int keptStat_ = -1;
};

}  // namespace proc::linux_proc
