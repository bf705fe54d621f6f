// Reading a process's identity from /proc. Stateless and thread-safe.
#pragma once

#include "core/expected.h"
#include "platform/proc/proc_error.h"
#include "platform/proc/process_identity.h"

namespace proc::linux_proc {

// The identity of `pid` from /proc/<pid>/stat, status and exe. A process that is
// gone answers ProcErrc::gone. An unreadable executable link is not an error: the
// path is left empty.
core::Expected<ProcessIdentity, ProcError> readIdentity(pid_t pid);

// The part of the identity that one read of /proc/<pid>/stat gives (pid, parent,
// start time, zombie state), for callers that compare identities often and need
// neither the users nor the executable path.
core::Expected<ProcessIdentity, ProcError> readStartIdentity(pid_t pid);
// The same from a /proc/<pid>/stat record read by the caller.
core::Expected<ProcessIdentity, ProcError> parseStartIdentity(pid_t pid, const char* record);

// The kernel's clock ticks per second, the unit of start stamps and CPU times.
long clockTicksPerSecond();

// The boot time in seconds since the epoch ("btime" of /proc/stat), read once.
int64_t bootTimeSeconds();

}  // namespace proc::linux_proc
