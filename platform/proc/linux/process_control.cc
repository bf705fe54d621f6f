#include "platform/proc/linux/process_control.h"

#include "platform/proc/linux/proc_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace proc::linux_proc {
namespace {

// The raw system calls, for a C library that predates the wrappers.
int rawPidfdOpen(pid_t pid, unsigned flags) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, flags));
#else
  (void)pid;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

int rawPidfdSendSignal(int fd, int signal, void* info, unsigned flags) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, signal, info, flags));
#else
  (void)fd;
  (void)signal;
  (void)info;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

core::Unexpected<ProcError> failure(int error) { return core::unexpected(procErrorFromErrno(error)); }

// Stores `pid` unless it is already there; false when the buffer is full. A
// child can show in two threads' lists while the kernel moves it from a thread
// that ended to another; counted twice it would be charged and refilled twice.
bool addOnce(pid_t pid, pid_t* buffer, size_t* count, size_t capacity) {
  for (size_t i = 0; i < *count; ++i)
    if (buffer[i] == pid) return true;
  if (*count == capacity) return false;
  buffer[(*count)++] = pid;
  return true;
}

}  // namespace

LinuxProcessControl::LinuxProcessControl(ChildrenSource source) {
  pidfdOpen_ = reinterpret_cast<PidfdOpen>(dlsym(RTLD_DEFAULT, "pidfd_open"));
  pidfdSendSignal_ = reinterpret_cast<PidfdSendSignal>(dlsym(RTLD_DEFAULT, "pidfd_send_signal"));
  if (!pidfdOpen_ || !pidfdSendSignal_) {
    pidfdOpen_ = rawPidfdOpen;
    pidfdSendSignal_ = rawPidfdSendSignal;
  }
  // The library may have the functions while the kernel lacks the calls: probe
  // them on ourselves with the null signal.
  int self = pidfdOpen_(getpid(), 0);
  if (self >= 0) {
    signalWorks_ = pidfdSendSignal_(self, 0, nullptr, 0) == 0;
    close(self);
  }

  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/children", getpid());
  childrenLists_ = source == ChildrenSource::automatic && access(path, R_OK) == 0;
}

pid_t LinuxProcessControl::ownPid() { return getpid(); }
pid_t LinuxProcessControl::parentPid() { return getppid(); }
bool LinuxProcessControl::signalByIdentityAvailable() { return signalWorks_; }

core::Expected<TimeBase, ProcError> LinuxProcessControl::cpuTimeBase() {
  timespec resolution{};
  if (clock_getres(CLOCK_PROCESS_CPUTIME_ID, &resolution) != 0) return failure(errno);
  return TimeBase{1, 1};
}

core::Expected<size_t, ProcError> LinuxProcessControl::listChildren(pid_t pid, pid_t* buffer, size_t capacity) {
  if (pid <= 0) return failure(EINVAL);
  return childrenLists_ ? listChildrenFromLists(pid, buffer, capacity) : listChildrenByScan(pid, buffer, capacity);
}

core::Expected<size_t, ProcError> LinuxProcessControl::listChildrenFromLists(pid_t pid, pid_t* buffer,
                                                                             size_t capacity) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", pid);
  int tasks = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return failure(errno);
  size_t count = 0;
  int error = 0;
  int listed = forEachEntry(tasks, [&](const char* name) {
    const long tid = decimalName(name);
    if (tid < 0) return true;
    char listPath[96];
    snprintf(listPath, sizeof listPath, "/proc/%d/task/%ld/children", pid, tid);
    int list = open(listPath, O_RDONLY | O_CLOEXEC);
    if (list < 0) {
      // A thread that ended since the listing has no children left to give.
      if (errno == ENOENT || errno == ESRCH) return true;
      error = errno;
      return false;
    }
    bool room = true;
    int readError = forEachListedNumber(list, [&](uint64_t child) {
      room = addOnce(static_cast<pid_t>(child), buffer, &count, capacity);
      return room;
    });
    // A thread that ends while its list is read gives what it had.
    if (readError != 0 && readError != ESRCH) error = readError;
    close(list);
    return room && error == 0;
  });
  close(tasks);
  if (listed < 0) return failure(-listed);
  if (error != 0) return failure(error);
  return count;
}

core::Expected<size_t, ProcError> LinuxProcessControl::listChildrenByScan(pid_t pid, pid_t* buffer,
                                                                          size_t capacity) {
  // The parent must exist for "no children" to mean anything.
  char path[64];
  snprintf(path, sizeof path, "/proc/%d", pid);
  if (access(path, F_OK) != 0) return failure(errno);
  int all = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (all < 0) return failure(errno);
  size_t count = 0;
  int listed = forEachEntry(all, [&](const char* name) {
    const long child = decimalName(name);
    if (child < 0) return true;
    char statPath[64];
    snprintf(statPath, sizeof statPath, "/proc/%ld/stat", child);
    // The parent (field 4) follows the name, which is at most 15 bytes: the
    // record's first 128 bytes hold it.
    char head[128];
    StatLine line;
    if (readSmall(AT_FDCWD, statPath, head, sizeof head) <= 0) return true;  // ended meanwhile
    if (!parseStatLine(head, &line) || line.lastField < 4 || line.parentPid != pid) return true;
    return addOnce(static_cast<pid_t>(child), buffer, &count, capacity);
  });
  close(all);
  if (listed < 0) return failure(-listed);
  return count;
}

core::Expected<size_t, ProcError> LinuxProcessControl::executablePath(pid_t pid, char* buffer, size_t capacity) {
  return readExecutablePath(pid, buffer, capacity);
}

core::Expected<ProcessStatus, ProcError> LinuxProcessControl::readStatus(pid_t pid) {
  return readProcessStatus(pid);
}

core::Expected<ProcessUsage, ProcError> LinuxProcessControl::readUsage(pid_t pid) {
  if (pid <= 0) return failure(EINVAL);
  ProcessUsage usage;
  clockid_t clock;
  if (int error = clock_getcpuclockid(pid, &clock); error != 0) return failure(error);
  timespec used{};
  if (clock_gettime(clock, &used) != 0) return failure(errno == EINVAL ? ESRCH : errno);
  usage.cpuTicks = static_cast<uint64_t>(used.tv_sec) * 1000000000u + static_cast<uint64_t>(used.tv_nsec);

  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  char status[8192];
  ssize_t length = readSmall(AT_FDCWD, path, status, sizeof status);
  if (length < 0) return failure(static_cast<int>(-length));
  usage.footprintBytes =
      statusBytes(status, "\nRssAnon:") + statusBytes(status, "\nRssShmem:") + statusBytes(status, "\nVmSwap:");
  return usage;
}

core::Expected<int, ProcError> LinuxProcessControl::hold(pid_t pid) {
  if (pid <= 0) return failure(EINVAL);
  if (!signalWorks_) return failure(ENOSYS);
  int fd = pidfdOpen_(pid, 0);
  if (fd < 0) return failure(errno);
  return fd;
}

bool LinuxProcessControl::stillHeld(int handle) {
  pollfd ended{handle, POLLIN, 0};
  return poll(&ended, 1, 0) == 0;
}

void LinuxProcessControl::release(int handle) { close(handle); }

core::Expected<void, ProcError> LinuxProcessControl::signalIdentified(pid_t pid, uint64_t startStamp,
                                                                      const char* path, int signal) {
  if (pid <= 0 || !path) return failure(EINVAL);
  if (!signalWorks_) return failure(ENOSYS);
  int fd = pidfdOpen_(pid, 0);
  if (fd < 0) return failure(errno);
  // Checked after the open: if <pid> is still the process named, the pidfd
  // holds it; if it ended before the check, the signal below finds it gone.
  auto status = readStatus(pid);
  char current[4096];
  auto length = executablePath(pid, current, sizeof current);
  if (!status || status->startStamp != startStamp || !length || strcmp(current, path) != 0) {
    close(fd);
    return failure(ESRCH);
  }
  int sent = pidfdSendSignal_(fd, signal, nullptr, 0);
  int error = errno;
  close(fd);
  if (sent != 0) return failure(error);
  return {};
}

}  // namespace proc::linux_proc
