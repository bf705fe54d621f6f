// The witness check's system calls on Linux.
// - openTarget: openat2 with O_PATH (names the file without opening it for
//   reading, so its filesystem sees no open) and RESOLVE_NO_SYMLINKS (no
//   symbolic link anywhere in the path).
// - spawn: posix_spawn with the target duplicated onto standard input and
//   every other descriptor closed in the child (closefrom 1), the Linux form of
//   "close every descriptor not named".
#pragma once

#include <string>

#include "platform/proc/witness_host.h"

namespace proc::linux_proc {

class LinuxWitnessHost final : public WitnessHost {
 public:
  // `executablePath` stands in for /proc/self/exe when not empty: tests start
  // the check from a copy of the program placed where they choose.
  explicit LinuxWitnessHost(std::string executablePath = {});

  pid_t ownPid() override;
  core::Expected<size_t, ProcError> ownExecutablePath(char* buffer, size_t capacity) override;
  core::Expected<int, ProcError> openReadOnly(const char* path) override;
  core::Expected<int, ProcError> openTarget(const char* path) override;
  core::Expected<int, ProcError> openExecutable(const char* path) override;
  void closeFile(int fd) override;
  core::Expected<ProgramStatus, ProcError> statOpen(int fd) override;
  core::Expected<ProgramStatus, ProcError> statPath(const char* path) override;
  core::Expected<size_t, ProcError> readAt(int fd, void* buffer, size_t bytes, uint64_t offset) override;
  SpawnOutcome spawn(const char* path, char* const argv[], int standardInput, pid_t* child) override;
  core::Expected<int, ProcError> waitChild(pid_t child) override;
  core::Expected<void, ProcError> armAlarm(unsigned seconds) override;

 private:
  std::string executablePath_;
};

}  // namespace proc::linux_proc
