/*
 * Builds a process's identity from /proc. One stat record gives the parent, the zombie state and
 * the start stamp; the full read adds the users from the status text and the executable path from
 * the link. Both short forms feed one conversion that turns clock ticks since boot into epoch
 * time, using a tick rate and a boot time cached on first use.
 */
#include "platform/proc/linux/identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/proc/linux/proc_files.h"

namespace proc::linux_proc {

long clockTicksPerSecond() {
  static const long ticks = sysconf(_SC_CLK_TCK);
  return ticks;
}

int64_t bootTimeSeconds() {
  // Initialised once even when threads race to the first call. A failed read or a missing line
  // gives 0, and that 0 is kept for later calls too.
  static const int64_t boot = [] {
    char buffer[16384];
    if (readSmall(AT_FDCWD, "/proc/stat", buffer, sizeof buffer) < 0) return int64_t{0};
    // The leading newline ties the key to the start of a line; adding 7 steps over the newline,
    // the five letters and the space.
    const char* line = strstr(buffer, "\nbtime ");
    return line ? static_cast<int64_t>(strtoll(line + 7, nullptr, 10)) : int64_t{0};
  }();
  return boot;
}

namespace {

core::Expected<ProcessIdentity, ProcError> startIdentity(pid_t pid,
                                                         const core::Expected<ProcessStatus, ProcError>& status) {
  if (!status) return core::unexpected(status.error());
  ProcessIdentity identity;
  identity.pid = pid;
  identity.parentPid = status->parentPid;
  identity.zombie = status->zombie;
  identity.startTicks = status->startStamp;
  const uint64_t hz = static_cast<uint64_t>(clockTicksPerSecond());
  identity.startSeconds = bootTimeSeconds() + static_cast<int64_t>(identity.startTicks / hz);
  // Taking the remainder first keeps the product small and the result below one second: at 100
  // ticks per second, stamp 8812 gives 88 seconds and 12 * 1000000 / 100 = 120000 microseconds.
  identity.startMicroseconds = static_cast<int64_t>((identity.startTicks % hz) * 1000000 / hz);
  return identity;
}

}  // namespace

core::Expected<ProcessIdentity, ProcError> readStartIdentity(pid_t pid) {
  return startIdentity(pid, readProcessStatus(pid));
}

core::Expected<ProcessIdentity, ProcError> parseStartIdentity(pid_t pid, const char* record) {
  return startIdentity(pid, parseProcessStatus(pid, record));
}

core::Expected<ProcessIdentity, ProcError> readIdentity(pid_t pid) {
  auto started = readStartIdentity(pid);
  if (!started) return started;
  ProcessIdentity identity = std::move(started.value());

  char path[64];
  char buffer[4096];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  ssize_t length = readSmall(AT_FDCWD, path, buffer, sizeof buffer);
  if (length < 0) return core::unexpected(procErrorFromErrno(static_cast<int>(-length)));
  if (!parseUids(buffer, &identity.realUser, &identity.effectiveUser))
    return core::unexpected(ProcError{ProcErrc::failed, EIO});

  char target[4096];
  if (auto linked = readExecutablePath(pid, target, sizeof target)) identity.executablePath.assign(target, *linked);

  // The pid may have been reused between the reads: a different start stamp now
  // means the facts above belong to two processes.
  auto again = readProcessStatus(pid);
  if (!again) return core::unexpected(again.error());
  // Only the stamp is compared. The parent and the zombie state may have changed since the first
  // read, and the answer keeps their earlier values.
  if (again->startStamp != identity.startTicks) return core::unexpected(ProcError{ProcErrc::gone, ESRCH});
  return identity;
}

}  // namespace proc::linux_proc
