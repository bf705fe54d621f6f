/*
 * Wraps the system calls for naming, opening, examining and reading files, and for starting a
 * child and waiting for it. Most failures pass through errno into a ProcError, while spawn reports
 * only which stage failed. Descriptors returned by the open calls belong to the caller, who hands
 * them back through closeFile. The one piece of state is the optional executable path, fixed at
 * construction.
 */
#include "platform/proc/linux/witness_host.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "core/exit_status.h"

namespace proc::linux_proc {
namespace {

// Shared by statOpen and statPath, so records taken through a descriptor and through a path
// compare field by field. The values are positional and must stay in the order ProgramStatus
// expects.
ProgramStatus programStatus(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_dev),  static_cast<uint64_t>(status.st_ino),
          static_cast<uint64_t>(status.st_size), static_cast<uint32_t>(status.st_mode),
          static_cast<uint64_t>(status.st_nlink), static_cast<int64_t>(status.st_ctim.tv_sec),
          static_cast<int64_t>(status.st_ctim.tv_nsec)};
}

core::Unexpected<ProcError> failure(int error) { return core::unexpected(procErrorFromErrno(error)); }

core::Expected<int, ProcError> descriptor(int fd) {
  // errno is read here at once, before another call can overwrite it.
  if (fd < 0) return failure(errno);
  return fd;
}

}  // namespace

LinuxWitnessHost::LinuxWitnessHost(std::string executablePath)
    : executablePath_(std::move(executablePath)) {}

pid_t LinuxWitnessHost::ownPid() { return getpid(); }

// Neither branch writes a terminating NUL; the returned length alone marks where the path ends.
core::Expected<size_t, ProcError> LinuxWitnessHost::ownExecutablePath(char* buffer, size_t capacity) {
  if (!executablePath_.empty()) {
    if (executablePath_.size() > capacity) return failure(ENAMETOOLONG);
    memcpy(buffer, executablePath_.data(), executablePath_.size());
    return executablePath_.size();
  }
  ssize_t length = readlink("/proc/self/exe", buffer, capacity);
  if (length < 0) return failure(errno);
  // readlink cuts a long path without an error, so a full buffer may hold only part of it. With a
  // capacity of 16, a 15-byte path is accepted and a 16-byte one is refused.
  if (static_cast<size_t>(length) == capacity) return failure(ENAMETOOLONG);
  return static_cast<size_t>(length);
}

core::Expected<int, ProcError> LinuxWitnessHost::openReadOnly(const char* path) {
  return descriptor(open(path, O_RDONLY | O_CLOEXEC));
}

core::Expected<int, ProcError> LinuxWitnessHost::openTarget(const char* path) {
  // Zeroed because openat2 rejects a non-zero mode when no file is being created.
  open_how how{};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  // A link among the directories makes the call fail. With O_PATH and O_NOFOLLOW together, a link
  // as the last component is opened as the link itself, which the mode from statOpen shows.
  how.resolve = RESOLVE_NO_SYMLINKS;
  return descriptor(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how)));
}

core::Expected<int, ProcError> LinuxWitnessHost::openExecutable(const char* path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO.
  return descriptor(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

void LinuxWitnessHost::closeFile(int fd) { close(fd); }

core::Expected<ProgramStatus, ProcError> LinuxWitnessHost::statOpen(int fd) {
  struct stat record;
  if (fstat(fd, &record) != 0) return failure(errno);
  return programStatus(record);
}

core::Expected<ProgramStatus, ProcError> LinuxWitnessHost::statPath(const char* path) {
  struct stat record;
  // lstat describes a final symbolic link itself, not the file it points to.
  if (lstat(path, &record) != 0) return failure(errno);
  return programStatus(record);
}

// May return fewer bytes than asked, and 0 at end of file, so a caller needing an exact amount
// must loop. The descriptor's own file position does not move.
core::Expected<size_t, ProcError> LinuxWitnessHost::readAt(int fd, void* buffer, size_t bytes, uint64_t offset) {
  for (;;) {
    ssize_t got = pread(fd, buffer, bytes, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return failure(errno);
  }
}

SpawnOutcome LinuxWitnessHost::spawn(const char* path, char* const argv[], int standardInput,
                                     pid_t* child) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return SpawnOutcome::setupFailed;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return SpawnOutcome::setupFailed;
  }
  sigset_t none;
  sigemptyset(&none);
  // The actions run in the child in the order added. With standardInput 7, 7 is copied onto 0 and
  // then everything from 1 up is closed, 7 included; the other way round there would be nothing
  // left to copy. The empty signal mask keeps the child from inheriting signals blocked here.
  bool ready = posix_spawn_file_actions_adddup2(&actions, standardInput, STDIN_FILENO) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions, STDIN_FILENO + 1) == 0 &&
               posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
               posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK) == 0;
  SpawnOutcome outcome = SpawnOutcome::setupFailed;
  if (ready) {
    char* const noEnvironment[] = {nullptr};
    outcome = posix_spawn(child, path, &actions, &attributes, argv, noEnvironment) == 0
                  ? SpawnOutcome::started
                  : SpawnOutcome::startFailed;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return outcome;
}

// Success also reaps the child, so its pid may be reused and must not be waited for again.
core::Expected<int, ProcError> LinuxWitnessHost::waitChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return failure(errno);
  return core::exitStatusOf(status);
}

core::Expected<void, ProcError> LinuxWitnessHost::armAlarm(unsigned seconds) {
  // An ignored or blocked SIGALRM survives exec, so both are undone before the timer starts;
  // otherwise the alarm could expire without ending the process.
  if (signal(SIGALRM, SIG_DFL) == SIG_ERR) return failure(errno);
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  if (sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr) != 0) return failure(errno);
  alarm(seconds);
  return {};
}

}  // namespace proc::linux_proc
