#include "platform/proc/linux/proc_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace proc::linux_proc {

ssize_t readRecord(const char* path, char* buffer, size_t capacity) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  ssize_t got;
  do got = read(fd, buffer, capacity - 1);
  while (got < 0 && errno == EINTR);
  int error = errno;
  close(fd);
  if (got < 0) return -error;
  buffer[got] = '\0';
  return got;
}

bool parseUnsigned(const char*& text, uint64_t* value) {
  if (*text < '0' || *text > '9') return false;
  uint64_t result = 0;
  while (*text >= '0' && *text <= '9') result = result * 10 + static_cast<uint64_t>(*text++ - '0');
  *value = result;
  return true;
}

const char* fieldsAfterName(const char* record) {
  const char* close = strrchr(record, ')');
  return close && close[1] == ' ' ? close + 2 : nullptr;
}

const char* statField(const char* fields, int number) {
  for (int field = 3; field < number && fields; ++field) {
    fields = strchr(fields, ' ');
    if (fields) ++fields;
  }
  return fields;
}

core::Expected<ProcessStatus, ProcError> readProcessStatus(pid_t pid) {
  if (pid <= 0) return core::unexpected(procErrorFromErrno(EINVAL));
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  char record[1024];
  ssize_t length = readRecord(path, record, sizeof record);
  if (length < 0) return core::unexpected(procErrorFromErrno(static_cast<int>(-length)));
  const char* fields = fieldsAfterName(record);
  const char* parent = fields ? statField(fields, 4) : nullptr;
  const char* start = fields ? statField(fields, 22) : nullptr;
  ProcessStatus status;
  uint64_t parentPid = 0;
  if (!parent || !start || !parseUnsigned(parent, &parentPid) || !parseUnsigned(start, &status.startStamp))
    return core::unexpected(ProcError{ProcErrc::failed, EIO});
  status.pid = pid;
  status.parentPid = static_cast<pid_t>(parentPid);
  status.zombie = fields[0] == 'Z';
  return status;
}

core::Expected<size_t, ProcError> readExecutablePath(pid_t pid, char* buffer, size_t capacity) {
  if (pid <= 0 || capacity < 2) return core::unexpected(procErrorFromErrno(EINVAL));
  char link[64];
  snprintf(link, sizeof link, "/proc/%d/exe", pid);
  ssize_t length = readlink(link, buffer, capacity - 1);
  if (length < 0) return core::unexpected(procErrorFromErrno(errno));
  // readlink truncates silently: a full buffer may be a cut path.
  if (static_cast<size_t>(length) == capacity - 1) return core::unexpected(procErrorFromErrno(ENOSPC));
  // Once the file is removed or replaced (as an update does to a running
  // program) the kernel appends " (deleted)"; the process still runs what was
  // started from the path before it. The marker comes off only when the file
  // has no name left, since a file may really be called so.
  static constexpr char kDeleted[] = " (deleted)";
  constexpr size_t kMarker = sizeof kDeleted - 1;
  struct stat file;
  if (static_cast<size_t>(length) > kMarker && memcmp(buffer + length - kMarker, kDeleted, kMarker) == 0 &&
      stat(link, &file) == 0 && file.st_nlink == 0)
    length -= static_cast<ssize_t>(kMarker);
  buffer[length] = '\0';
  return static_cast<size_t>(length);
}

}  // namespace proc::linux_proc
