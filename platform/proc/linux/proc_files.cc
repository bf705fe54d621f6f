/*
 * Reads small /proc texts into the caller's buffers and parses them in place. The status functions
 * build a path, fetch the record with one read and pass it to a parser that also accepts records
 * read elsewhere. Low-level reads report errors as negative errno values, which the outer
 * functions turn into ProcError. Parsers rely on the terminating NUL that the reader adds.
 */
#include "platform/proc/linux/proc_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/decimal.h"

namespace proc::linux_proc {

ssize_t readSmall(int directory, const char* name, char* buffer, size_t capacity) {
  int fd = openat(directory, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  ssize_t got;
  // One byte is held back for the NUL, so capacity must be at least 1. A signal that interrupts
  // the read only repeats it.
  do got = read(fd, buffer, capacity - 1);
  while (got < 0 && errno == EINTR);
  // Saved before close, which may overwrite errno.
  int error = errno;
  close(fd);
  if (got < 0) return -error;
  buffer[got] = '\0';
  return got;
}

// On false, both the text position and the value are left as they were.
bool parseUnsigned(const char*& text, uint64_t* value) {
  if (*text < '0' || *text > '9') return false;
  uint64_t result = 0;
  while (*text >= '0' && *text <= '9') result = result * 10 + static_cast<uint64_t>(*text++ - '0');
  *value = result;
  return true;
}

char* writeDecimal(char* out, uint64_t number) {
  // The largest 64-bit value has 20 digits. The output needs one byte more for the NUL.
  char reversed[20];
  size_t length = 0;
  // The body runs before the test so that 0 still yields one digit.
  do {
    reversed[length++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (length > 0) *out++ = reversed[--length];
  *out = '\0';
  return out;
}

long decimalName(const char* name) {
  // The limit is the largest 32-bit signed value, so an accepted number fits a pid_t; a larger one
  // gives -1 like any other name.
  auto number = core::parseDecimal(name, {.largest = 0x7fffffff, .leadingZeros = true});
  return number ? static_cast<long>(*number) : -1;
}

bool parseStatLine(const char* record, StatLine* line) {
  const char* close = strrchr(record, ')');
  // The checks run left to right and stop at the first failure, so nothing past the NUL is read
  // when the record ends at the parenthesis.
  if (!close || close[1] != ' ' || !close[2]) return false;
  *line = StatLine{};
  const char* field = close + 2;
  line->state = *field;
  line->lastField = 3;
  // Each turn moves from one field to the next by its separating space. Fields not needed are
  // stepped over unparsed, since some, such as the terminal's group, can be -1, which
  // parseUnsigned refuses.
  for (int number = 4; number <= 22; ++number) {
    field = strchr(field, ' ');
    if (!field) break;
    ++field;
    if (number == 4 || number == 9 || number == 20 || number == 22) {
      uint64_t value = 0;
      // A number the buffer cut short has no separator after it.
      if (!parseUnsigned(field, &value) || (*field != ' ' && *field != '\n')) break;
      if (number == 4) line->parentPid = static_cast<pid_t>(value);
      if (number == 9) line->flags = static_cast<unsigned long>(value);
      if (number == 20) line->threads = value;
      if (number == 22) line->startStamp = value;
    }
    // Reached only when the field was accepted. For a head ending in "-1 41", the flags have no
    // separator after them, so this stays at 8 and the flags stay 0.
    line->lastField = number;
  }
  return true;
}

int readStatLine(int directory, const char* name, StatLine* line) {
  char record[1024];
  ssize_t length = readSmall(directory, name, record, sizeof record);
  if (length < 0) return static_cast<int>(-length);
  return parseStatLine(record, line) ? 0 : EIO;
}

const char* statusField(const char* status, const char* key) {
  const char* at = strstr(status, key);
  return at ? at + strlen(key) : nullptr;
}

bool parseUids(const char* status, uid_t* real, uid_t* effective) {
  const char* uids = statusField(status, "\nUid:");
  if (!uids) return false;
  // Receives the position after the first number; the second strtoul skips the tab there and reads
  // the effective user.
  char* next = nullptr;
  *real = static_cast<uid_t>(strtoul(uids, &next, 10));
  *effective = static_cast<uid_t>(strtoul(next, nullptr, 10));
  return true;
}

uint64_t statusBytes(const char* status, const char* key) {
  const char* line = statusField(status, key);
  if (!line) return 0;
  while (*line == ' ' || *line == '\t') ++line;
  uint64_t kilobytes = 0;
  // A line reading 12 kB gives 12288.
  return parseUnsigned(line, &kilobytes) ? kilobytes * 1024 : 0;
}

core::Expected<ProcessStatus, ProcError> readProcessStatus(pid_t pid) {
  if (pid <= 0) return core::unexpected(procErrorFromErrno(EINVAL));
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  char record[1024];
  ssize_t length = readSmall(AT_FDCWD, path, record, sizeof record);
  if (length < 0) return core::unexpected(procErrorFromErrno(static_cast<int>(-length)));
  return parseProcessStatus(pid, record);
}

core::Expected<ProcessStatus, ProcError> parseProcessStatus(pid_t pid, const char* record) {
  StatLine line;
  // The start stamp is field 22, so a record cut before it is refused here although parseStatLine
  // accepts it.
  if (!parseStatLine(record, &line) || line.lastField < 22) return core::unexpected(ProcError{ProcErrc::failed, EIO});
  ProcessStatus status;
  status.pid = pid;
  status.parentPid = line.parentPid;
  status.startStamp = line.startStamp;
  status.zombie = line.state == 'Z';
  // A process already in state Z or X is not reported as exiting, even when the flag is set.
  status.exiting = !line.ended() && (line.flags & exitingFlag) != 0;
  return status;
}

core::Expected<size_t, ProcError> readExecutablePath(pid_t pid, char* buffer, size_t capacity) {
  if (pid <= 0) return core::unexpected(procErrorFromErrno(EINVAL));
  char link[64];
  snprintf(link, sizeof link, "/proc/%d/exe", pid);
  return readExecutableLink(AT_FDCWD, link, buffer, capacity);
}

core::Expected<size_t, ProcError> readExecutableLink(int directory, const char* link, char* buffer,
                                                     size_t capacity) {
  // There must be room for one path byte and the NUL; a capacity of 0 would also wrap in the
  // subtraction below.
  if (capacity < 2) return core::unexpected(procErrorFromErrno(EINVAL));
  ssize_t length = readlinkat(directory, link, buffer, capacity - 1);
  if (length < 0) return core::unexpected(procErrorFromErrno(errno));
  // readlink truncates silently: a full buffer may be a cut path.
  if (static_cast<size_t>(length) == capacity - 1) return core::unexpected(procErrorFromErrno(ENOSPC));
  // Once the file is removed or replaced (as an update does to a running
  // program) the kernel appends " (deleted)"; the process still runs what was
  // started from the path before it. The marker comes off only when the file
  // has no name left, since a file may really be called so.
  static constexpr char deletedSuffix[] = " (deleted)";
  constexpr size_t deletedSuffixLength = sizeof deletedSuffix - 1;
  struct stat file;
  // fstatat follows the link to the running file itself, so its link count can be read even after
  // its name is gone. With a count of 0, "/bin/sh (deleted)" is cut from 17 characters to 7.
  if (static_cast<size_t>(length) > deletedSuffixLength && memcmp(buffer + length - deletedSuffixLength, deletedSuffix, deletedSuffixLength) == 0 &&
      fstatat(directory, link, &file, 0) == 0 && file.st_nlink == 0)
    length -= static_cast<ssize_t>(deletedSuffixLength);
  // readlinkat does not terminate what it writes.
  buffer[length] = '\0';
  return static_cast<size_t>(length);
}

}  // namespace proc::linux_proc
