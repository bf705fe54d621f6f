// Who the caller's parent is and who a process is: what a service that acts for
// its parent, and on other processes, asks to tell a process apart from a later
// one that reuses its pid. An interface so that the service runs on the real
// system (linux/process_identities.h) or a test bends one answer.
// Single-threaded.
#pragma once

#include <sys/types.h>

#include "core/expected.h"
#include "platform/proc/proc_error.h"
#include "platform/proc/process_identity.h"

namespace proc {

class ProcessIdentities {
 public:
  virtual ~ProcessIdentities() = default;
  virtual pid_t parentPid() = 0;
  // The pid, parent, start time and zombie state of `pid` (neither the users
  // nor the executable path); ProcErrc::gone when there is no such process.
  virtual core::Expected<ProcessIdentity, ProcError> identity(pid_t pid) = 0;
};

}  // namespace proc
