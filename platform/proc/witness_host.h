// What the witness check needs of the system besides the file table and the
// sandbox: the own executable, file status records, reading files, starting a
// child with one inherited descriptor and waiting for it, and the alarm that
// bounds a witness's life. An interface so the check's logic never calls the
// system itself; linux/witness_host.h is the real one.
//
// Calls answer 0 or a count on success and -errno on failure. Single-threaded.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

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

enum class SpawnOutcome { started, setupFailed, startFailed };

class WitnessHost {
 public:
  virtual ~WitnessHost() = default;

  virtual pid_t ownPid() = 0;
  // Length of the own executable's path written into `buffer` (not
  // terminated), or -errno.
  virtual long ownExecutablePath(char* buffer, size_t capacity) = 0;

  // A descriptor or -errno. openReadOnly: plain reading, closed on exec.
  // openTarget: only to name the file (no reading, no side effects on its
  // filesystem), closed on exec, refusing symbolic links anywhere in the path.
  // openExecutable: reading, not following a final symbolic link, closed on
  // exec.
  virtual int openReadOnly(const char* path) = 0;
  virtual int openTarget(const char* path) = 0;
  virtual int openExecutable(const char* path) = 0;
  virtual void closeFile(int fd) = 0;

  // Status of an open file, or of a path itself (not following a final
  // symbolic link): 0 or -errno.
  virtual int statOpen(int fd, ProgramStatus* status) = 0;
  virtual int statPath(const char* path, ProgramStatus* status) = 0;
  // Bytes read at `offset`, 0 at the end, or -errno.
  virtual long readAt(int fd, void* buffer, size_t bytes, uint64_t offset) = 0;

  // Starts `path` with `argv`, an empty environment and `standardInput` as its
  // only descriptor (on 0).
  virtual SpawnOutcome spawn(const char* path, char* const argv[], int standardInput, pid_t* child) = 0;
  // Waits for `child`, retrying when interrupted: the pid the wait returned
  // (or -errno) and the raw wait status.
  virtual pid_t waitChild(pid_t child, int* status) = 0;

  // Restores the alarm signal's default action, unblocks it and sets an alarm
  // `seconds` from now; false when any step fails.
  virtual bool armAlarm(unsigned seconds) = 0;
};

}  // namespace proc
