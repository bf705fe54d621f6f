// What the witness check needs of the system besides the file table and the
// sandbox: the own executable, file status records, reading files, starting a
// child with one inherited descriptor and waiting for it, and the alarm that
// bounds a witness's life. An interface so the check's logic never calls the
// system itself; linux/witness_host.h is the real one.
//
// Failures are ProcErrors built by procErrorFromErrno. Single-threaded.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "core/expected.h"
#include "platform/proc/proc_error.h"

namespace proc {

// The parts of a file status record that tell a file apart from a replacement.
struct ProgramStatus {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;  // bytes
  uint32_t mode = 0;
  uint64_t links = 0;
  int64_t changeSeconds = 0;
  int64_t changeNanoseconds = 0;
  bool operator==(const ProgramStatus&) const = default;
  bool regularFile() const { return S_ISREG(mode); }
  bool directory() const { return S_ISDIR(mode); }
};

// Not an errno: the check answers a failure to prepare the start apart from a
// start the system refused.
enum class SpawnOutcome { started, setupFailed, startFailed };

class WitnessHost {
 public:
  virtual ~WitnessHost() = default;

  virtual pid_t ownPid() = 0;
  // Length of the own executable's path written into `buffer` (not
  // terminated).
  virtual core::Expected<size_t, ProcError> ownExecutablePath(char* buffer, size_t capacity) = 0;

  // A descriptor. openReadOnly: plain reading, closed on exec.
  // openTarget: only to name the file (no reading, no side effects on its
  // filesystem), closed on exec, refusing symbolic links anywhere in the path.
  // openExecutable: reading, not following a final symbolic link, closed on
  // exec.
  virtual core::Expected<int, ProcError> openReadOnly(const char* path) = 0;
  virtual core::Expected<int, ProcError> openTarget(const char* path) = 0;
  virtual core::Expected<int, ProcError> openExecutable(const char* path) = 0;
  virtual void closeFile(int fd) = 0;

  // Status of an open file, or of a path itself (not following a final
  // symbolic link).
  virtual core::Expected<ProgramStatus, ProcError> statOpen(int fd) = 0;
  virtual core::Expected<ProgramStatus, ProcError> statPath(const char* path) = 0;
  // Bytes read at `offset`, 0 at the end.
  virtual core::Expected<size_t, ProcError> readAt(int fd, void* buffer, size_t bytes, uint64_t offset) = 0;

  // Starts `path` with `argv`, an empty environment and `standardInput` as its
  // only descriptor (on 0).
  virtual SpawnOutcome spawn(const char* path, char* const argv[], int standardInput, pid_t* child) = 0;
  // Waits for `child` to end, retrying when interrupted: its exit status, or
  // 128 + the signal that ended it, as a shell reports one.
  virtual core::Expected<int, ProcError> waitChild(pid_t child) = 0;

  // Restores the alarm signal's default action, unblocks it and sets an alarm
  // `seconds` from now; fails when any step fails.
  virtual core::Expected<void, ProcError> armAlarm(unsigned seconds) = 0;
};

}  // namespace proc
