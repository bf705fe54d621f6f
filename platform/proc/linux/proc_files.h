// The one reader of /proc texts and directories for the Linux backends: reads
// by path or relative to an open /proc/<pid> directory, directory walks, and
// the parses of the stat and status records. They read into caller-supplied
// buffers and allocate nothing, so the watchdog's loop can use them;
// stateless and thread-safe.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "core/expected.h"
#include "platform/proc/proc_error.h"
#include "platform/proc/process_control.h"

namespace proc::linux_proc {

// Reads the file `name` of `directory` (AT_FDCWD with a whole path) into
// `buffer`, NUL-terminated; its length, or -errno. /proc records are produced
// whole by the first read when the buffer is large enough, so one read is the
// whole record (or, for a longer file, its beginning).
ssize_t readSmall(int directory, const char* name, char* buffer, size_t capacity);

// Parses the decimal at `text`; advances `text` past it. False when there is none.
bool parseUnsigned(const char*& text, uint64_t* value);

// A decimal directory entry name (a pid, a thread or descriptor number); -1
// for anything else, such as "." or "self".
long decimalName(const char* name);

// Writes `number` in decimal at `out`, followed by a NUL; the position of the
// NUL. Names the entries of /proc in the scan's inner loops, where formatting
// them with snprintf cost more instructions than the rest of the scan.
char* writeDecimal(char* out, uint64_t number);

// The /proc directories stop filling a getdents64 buffer only when the next
// entry does not fit or none is left: a buffer that came back with room for
// the longest entry (an aligned dirent64 with a 255-byte name) holds the rest
// of the directory, and the call that would answer "no more" is not made.
inline constexpr size_t longestDirectoryEntry = 280;
inline bool entriesEnded(size_t got, size_t capacity) { return capacity - got >= longestDirectoryEntry; }

// Calls visit(name) for each entry of `got` bytes that getdents64 put into
// `entries`, until visit returns false; false when it did.
template <class Visit>
bool visitEntries(const char* entries, size_t got, Visit visit) {
  for (size_t at = 0; at < got;) {
    const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
    at += entry->d_reclen;
    if (!visit(entry->d_name)) return false;
  }
  return true;
}

// Calls visit(name) for each entry of the open /proc directory `fd` until
// visit returns false; 0 or -errno. The caller keeps and closes `fd`.
// getdents64 into a stack buffer, since opendir allocates.
template <class Visit>
int forEachEntry(int fd, Visit visit) {
  alignas(8) char entries[16384];
  for (;;) {
    ssize_t got = getdents64(fd, entries, sizeof entries);
    if (got < 0) return -errno;
    if (got == 0) return 0;
    if (!visitEntries(entries, static_cast<size_t>(got), visit)) return 0;
    if (entriesEnded(static_cast<size_t>(got), sizeof entries)) return 0;
  }
}

// Hands the decimal directory entries it is shown but `skipped` to
// store(index, number) while index < capacity; `more` when an entry came
// after that. A visitor for forEachEntry and visitEntries.
template <class Store>
struct NumericEntries {
  size_t capacity;
  long skipped;
  Store store;
  size_t count = 0;
  bool more = false;
  bool operator()(const char* name) {
    long number = decimalName(name);
    if (number < 0 || number == skipped) return true;
    if (count == capacity) {
      more = true;
      return false;
    }
    store(count++, number);
    return true;
  }
  // The entries stored, or capacity + 1 when more would have come.
  long stored() const { return more ? static_cast<long>(capacity) + 1 : static_cast<long>(count); }
};

// Hands the decimal entries of the open directory `fd` but `skipped` to
// store(index, number) while index < capacity. Returns the entries stored,
// capacity + 1 when more would have come, or -errno.
template <class Store>
long readNumericEntries(int fd, size_t capacity, Store store, long skipped = -1) {
  NumericEntries<Store> numbers{capacity, skipped, store};
  int walked = forEachEntry(fd, [&](const char* name) { return numbers(name); });
  return walked < 0 ? walked : numbers.stored();
}

// Calls visit(number) for each number of the open list `fd` ("pid pid ... ",
// as /proc/<pid>/task/<tid>/children gives it) until visit returns false; 0,
// or the errno of a failed read after visiting what came before it. The list
// may be longer than one buffer: a number cut at the buffer's end is carried
// over to the next read.
template <class Visit>
int forEachListedNumber(int fd, Visit visit) {
  char chunk[4096];
  uint64_t partial = 0;
  bool inNumber = false;
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int error = got < 0 ? errno : 0;
      if (inNumber && !visit(partial)) return 0;
      return error;
    }
    for (ssize_t i = 0; i < got; ++i) {
      const char c = chunk[i];
      if (c >= '0' && c <= '9') {
        partial = partial * 10 + static_cast<uint64_t>(c - '0');
        inNumber = true;
      } else if (inNumber) {
        if (!visit(partial)) return 0;
        partial = 0;
        inNumber = false;
      }
    }
  }
}

inline constexpr unsigned long kernelThreadFlag = 0x00200000;  // PF_KTHREAD
inline constexpr unsigned long exitingFlag = 0x00000004;       // PF_EXITING

// The fields of a /proc/<pid>/stat record that the backends use. lastField is
// the number (as in proc(5)) of the last field the record held whole, so a
// caller that read only the record's head knows what it may trust.
struct StatLine {
  char state = 0;           // field 3
  pid_t parentPid = 0;      // field 4
  unsigned long flags = 0;  // field 9
  uint64_t threads = 0;     // field 20
  uint64_t startStamp = 0;  // field 22, in clock ticks since boot
  int lastField = 0;
  bool ended() const { return state == 'Z' || state == 'X'; }
};

// Parses a stat record. The command name before the state may itself hold
// spaces and parentheses: the record's last ')' closes it. False when that or
// the state is missing.
bool parseStatLine(const char* record, StatLine* line);

// Reads and parses the stat record `name` of `directory` (AT_FDCWD with a
// whole path): 0, or an errno (EIO for a malformed record). The short stat
// line costs the kernel far less to write than the status text.
int readStatLine(int directory, const char* name, StatLine* line);

// The value after `key` (such as "\nUid:") in a status text, or null.
const char* statusField(const char* status, const char* key);

// The real and effective users of a status text's Uid line; false without one.
bool parseUids(const char* status, uid_t* real, uid_t* effective);

// The kB value of the status line `key` ("\nRssAnon:"), in bytes; 0 when the
// line is absent (a process without memory of its own has none).
uint64_t statusBytes(const char* status, const char* key);

// State, parent and start stamp from one read of /proc/<pid>/stat.
core::Expected<ProcessStatus, ProcError> readProcessStatus(pid_t pid);
// The same from a stat record already read.
core::Expected<ProcessStatus, ProcError> parseProcessStatus(pid_t pid, const char* record);

// The executable path of `pid` into `buffer`, NUL-terminated; its length.
// ProcErrc::noSpace when the path does not fit. A program whose file was
// removed or replaced while it runs keeps the path it was started from.
core::Expected<size_t, ProcError> readExecutablePath(pid_t pid, char* buffer, size_t capacity);
// The same from the link `name` ("exe") of an open /proc/<pid> directory.
core::Expected<size_t, ProcError> readExecutableLink(int directory, const char* name, char* buffer,
                                                     size_t capacity);

}  // namespace proc::linux_proc
