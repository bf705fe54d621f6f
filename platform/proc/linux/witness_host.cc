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

namespace proc::linux_proc {
namespace {

ProgramStatus programStatus(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_dev),  static_cast<uint64_t>(status.st_ino),
          static_cast<uint64_t>(status.st_size), static_cast<uint32_t>(status.st_mode),
          static_cast<uint64_t>(status.st_nlink), static_cast<int64_t>(status.st_ctim.tv_sec),
          static_cast<int64_t>(status.st_ctim.tv_nsec)};
}

}  // namespace

LinuxWitnessHost::LinuxWitnessHost(std::string executablePath)
    : executablePath_(std::move(executablePath)) {}

pid_t LinuxWitnessHost::ownPid() { return getpid(); }

long LinuxWitnessHost::ownExecutablePath(char* buffer, size_t capacity) {
  if (!executablePath_.empty()) {
    if (executablePath_.size() > capacity) return -ENAMETOOLONG;
    memcpy(buffer, executablePath_.data(), executablePath_.size());
    return static_cast<long>(executablePath_.size());
  }
  ssize_t length = readlink("/proc/self/exe", buffer, capacity);
  if (length < 0) return -errno;
  if (static_cast<size_t>(length) == capacity) return -ENAMETOOLONG;
  return length;
}

int LinuxWitnessHost::openReadOnly(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

int LinuxWitnessHost::openTarget(const char* path) {
  open_how how{};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  return fd < 0 ? -errno : static_cast<int>(fd);
}

int LinuxWitnessHost::openExecutable(const char* path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

void LinuxWitnessHost::closeFile(int fd) { close(fd); }

int LinuxWitnessHost::statOpen(int fd, ProgramStatus* status) {
  struct stat record;
  if (fstat(fd, &record) != 0) return -errno;
  *status = programStatus(record);
  return 0;
}

int LinuxWitnessHost::statPath(const char* path, ProgramStatus* status) {
  struct stat record;
  if (lstat(path, &record) != 0) return -errno;
  *status = programStatus(record);
  return 0;
}

long LinuxWitnessHost::readAt(int fd, void* buffer, size_t bytes, uint64_t offset) {
  for (;;) {
    ssize_t got = pread(fd, buffer, bytes, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -errno;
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

pid_t LinuxWitnessHost::waitChild(pid_t child, int* status) {
  for (;;) {
    pid_t got = waitpid(child, status, 0);
    if (got >= 0) return got;
    if (errno != EINTR) return -errno;
  }
}

bool LinuxWitnessHost::armAlarm(unsigned seconds) {
  if (signal(SIGALRM, SIG_DFL) == SIG_ERR) return false;
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  if (sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr) != 0) return false;
  alarm(seconds);
  return true;
}

}  // namespace proc::linux_proc
