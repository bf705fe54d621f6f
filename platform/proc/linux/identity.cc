#include "platform/proc/linux/identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace proc {

ProcError procErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ESRCH:
      return {ProcErrc::gone, error};
    case EACCES:
    case EPERM:
      return {ProcErrc::denied, error};
    case EINVAL:
    case EBADF:
      return {ProcErrc::invalid, error};
    case ENOSPC:
    case ERANGE:
      return {ProcErrc::noSpace, error};
    default:
      return {ProcErrc::failed, error};
  }
}

namespace linux_proc {
namespace {

// Reads a small /proc file whole into `buffer`; returns its length or -errno.
ssize_t readSmallFile(const char* path, char* buffer, size_t capacity) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  size_t used = 0;
  while (used + 1 < capacity) {
    ssize_t got = read(fd, buffer + used, capacity - 1 - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      return -error;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  close(fd);
  buffer[used] = '\0';
  return static_cast<ssize_t>(used);
}

// The fields of a /proc/<pid>/stat line after the command name, which may hold
// spaces and parentheses; null when the line is malformed.
const char* statFields(const char* line) {
  const char* close = strrchr(line, ')');
  return close && close[1] == ' ' ? close + 2 : nullptr;
}

// Field `number` (1-based, as in proc(5)) given the fields from statFields,
// which begin at field 3.
const char* statField(const char* fields, int number) {
  for (int field = 3; field < number && fields; ++field) {
    fields = strchr(fields, ' ');
    if (fields) ++fields;
  }
  return fields;
}

}  // namespace

long clockTicksPerSecond() {
  static const long ticks = sysconf(_SC_CLK_TCK);
  return ticks;
}

int64_t bootTimeSeconds() {
  static const int64_t boot = [] {
    char buffer[16384];
    if (readSmallFile("/proc/stat", buffer, sizeof buffer) < 0) return int64_t{0};
    const char* line = strstr(buffer, "\nbtime ");
    return line ? static_cast<int64_t>(strtoll(line + 7, nullptr, 10)) : int64_t{0};
  }();
  return boot;
}

core::Expected<ProcessIdentity, ProcError> readIdentity(pid_t pid) {
  if (pid <= 0) return core::unexpected(ProcError{ProcErrc::invalid, EINVAL});
  char path[64];
  char buffer[4096];
  ProcessIdentity identity;
  identity.pid = pid;

  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  ssize_t length = readSmallFile(path, buffer, sizeof buffer);
  if (length < 0) return core::unexpected(procErrorFromErrno(static_cast<int>(-length)));
  const char* fields = statFields(buffer);
  const char* parent = fields ? statField(fields, 4) : nullptr;
  const char* start = fields ? statField(fields, 22) : nullptr;
  if (!parent || !start) return core::unexpected(ProcError{ProcErrc::failed, EIO});
  identity.zombie = fields[0] == 'Z';
  identity.parentPid = static_cast<pid_t>(strtol(parent, nullptr, 10));
  identity.startTicks = strtoull(start, nullptr, 10);
  const uint64_t hz = static_cast<uint64_t>(clockTicksPerSecond());
  identity.startSeconds = bootTimeSeconds() + static_cast<int64_t>(identity.startTicks / hz);
  identity.startMicroseconds = static_cast<int64_t>((identity.startTicks % hz) * 1000000 / hz);

  snprintf(path, sizeof path, "/proc/%d/status", pid);
  length = readSmallFile(path, buffer, sizeof buffer);
  if (length < 0) return core::unexpected(procErrorFromErrno(static_cast<int>(-length)));
  const char* uids = strstr(buffer, "\nUid:");
  if (!uids) return core::unexpected(ProcError{ProcErrc::failed, EIO});
  char* next = nullptr;
  identity.realUser = static_cast<uid_t>(strtoul(uids + 5, &next, 10));
  identity.effectiveUser = static_cast<uid_t>(strtoul(next, nullptr, 10));

  snprintf(path, sizeof path, "/proc/%d/exe", pid);
  char target[4096];
  ssize_t linked = readlink(path, target, sizeof target - 1);
  if (linked > 0) identity.executablePath.assign(target, static_cast<size_t>(linked));

  // The pid may have been reused between the reads: a different start stamp now
  // means the facts above belong to two processes.
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  length = readSmallFile(path, buffer, sizeof buffer);
  if (length < 0) return core::unexpected(procErrorFromErrno(static_cast<int>(-length)));
  fields = statFields(buffer);
  start = fields ? statField(fields, 22) : nullptr;
  if (!start || strtoull(start, nullptr, 10) != identity.startTicks)
    return core::unexpected(ProcError{ProcErrc::gone, ESRCH});
  return identity;
}

}  // namespace linux_proc
}  // namespace proc
