#include "platform/proc/linux/process_control.h"

#include "platform/proc/linux/proc_files.h"

#include <dlfcn.h>
#include <fcntl.h>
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

// MAKE_PROCESS_CPUCLOCK(pid, CPUCLOCK_SCHED) of the kernel's ABI: the clock of
// the whole thread group's scheduled time.
clockid_t processCpuClock(pid_t pid) {
  return static_cast<clockid_t>((~static_cast<unsigned>(pid) << 3) | 2u);
}

core::Expected<uint64_t, ProcError> cpuNanoseconds(pid_t pid) {
  timespec used{};
  // A clock of a pid that no longer exists is invalid.
  if (clock_gettime(processCpuClock(pid), &used) != 0) return failure(errno == EINVAL ? ESRCH : errno);
  return static_cast<uint64_t>(used.tv_sec) * 1000000000u + static_cast<uint64_t>(used.tv_nsec);
}

uint64_t footprintOf(const char* status) {
  return statusBytes(status, "\nRssAnon:") + statusBytes(status, "\nRssShmem:") + statusBytes(status, "\nVmSwap:");
}

// pread into `buffer`, NUL-terminated; its length or -errno.
ssize_t readKept(int fd, char* buffer, size_t capacity) {
  ssize_t got;
  do got = pread(fd, buffer, capacity - 1, 0);
  while (got < 0 && errno == EINTR);
  if (got < 0) return -errno;
  buffer[got] = '\0';
  return got;
}

// The executable path through the held exe link itself, which spares the
// lookup of "exe" in the directory on every read. A failure, or a path that
// may carry the kernel's " (deleted)" mark, is read again through the
// directory, which gives the error its meaning (the link of a reaped process
// answers EACCES) and can follow the link to tell a removed file.
core::Expected<size_t, ProcError> readHeldLink(int exe, int directory, char* path, size_t capacity) {
  if (exe >= 0 && capacity >= 2) {
    ssize_t length = readlinkat(exe, "", path, capacity - 1);
    static constexpr char deletedSuffix[] = " (deleted)";
    constexpr size_t suffixLength = sizeof deletedSuffix - 1;
    if (length > 0 && static_cast<size_t>(length) < capacity - 1 &&
        !(static_cast<size_t>(length) >= suffixLength &&
          memcmp(path + length - suffixLength, deletedSuffix, suffixLength) == 0)) {
      path[length] = '\0';
      return static_cast<size_t>(length);
    }
  }
  return readExecutableLink(directory, "exe", path, capacity);
}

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
  auto cpu = cpuNanoseconds(pid);
  if (!cpu) return core::unexpected(cpu.error());
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  char status[8192];
  ssize_t length = readSmall(AT_FDCWD, path, status, sizeof status);
  if (length < 0) return failure(static_cast<int>(-length));
  return ProcessUsage{*cpu, footprintOf(status)};
}

LinuxProcessControl::~LinuxProcessControl() {
  for (size_t handle = 0; handle < holdCapacity; ++handle)
    if (held_[handle].directory >= 0) release(static_cast<int>(handle));
}

core::Expected<int, ProcError> LinuxProcessControl::hold(pid_t pid) {
  if (pid <= 0) return failure(EINVAL);
  size_t handle = 0;
  while (handle < holdCapacity && held_[handle].directory >= 0) ++handle;
  if (handle == holdCapacity) return failure(EMFILE);
  char path[32];
  snprintf(path, sizeof path, "/proc/%d", pid);
  Held& held = held_[handle];
  held.directory = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held.directory < 0) return failure(errno == ENOENT ? ESRCH : errno);
  held.pid = pid;
  // The start stamp never changes: read once, through the directory.
  char record[1024];
  ssize_t length = readSmall(held.directory, "stat", record, sizeof record);
  auto status = length >= 0 ? parseProcessStatus(pid, record) : failure(static_cast<int>(-length));
  if (status) {
    held.startStamp = status->startStamp;
    held.status = openat(held.directory, "status", O_RDONLY | O_CLOEXEC);
    held.exe = openat(held.directory, "exe", O_PATH | O_NOFOLLOW | O_CLOEXEC);
    // When the link cannot be opened, reads go through the directory.
    if (held.status >= 0) return static_cast<int>(handle);
    status = failure(errno);
  }
  release(static_cast<int>(handle));
  // /proc answers ENOENT for a process that ended meanwhile.
  return status.error().sysErrno == ENOENT ? failure(ESRCH) : core::unexpected(status.error());
}

core::Expected<HeldReading, ProcError> LinuxProcessControl::readHeld(int handle, char* path, size_t capacity) {
  if (handle < 0 || static_cast<size_t>(handle) >= holdCapacity || held_[handle].directory < 0)
    return failure(EBADF);
  const Held& held = held_[handle];
  HeldReading reading;
  auto cpu = cpuNanoseconds(held.pid);
  if (!cpu) return core::unexpected(cpu.error());
  reading.usage.cpuTicks = *cpu;
  // A zombie, or a process tearing itself down, has no executable any more.
  auto length = readHeldLink(held.exe, held.directory, path, capacity);
  if (!length) return core::unexpected(length.error());
  reading.pathLength = *length;
  char text[8192];
  ssize_t got = readKept(held.status, text, sizeof text);
  if (got < 0) return failure(static_cast<int>(-got));
  const char* state = statusField(text, "\nState:\t");
  const char* parent = statusField(text, "\nPPid:\t");
  uint64_t parentPid = 0;
  if (!state || !parent || !parseUnsigned(parent, &parentPid)) return failure(EIO);
  reading.status.pid = held.pid;
  reading.status.parentPid = static_cast<pid_t>(parentPid);
  reading.status.startStamp = held.startStamp;
  reading.status.zombie = *state == 'Z';
  reading.usage.footprintBytes = footprintOf(text);
  return reading;
}

core::Expected<size_t, ProcError> LinuxProcessControl::heldExecutablePath(int handle, char* path,
                                                                          size_t capacity) {
  if (handle < 0 || static_cast<size_t>(handle) >= holdCapacity || held_[handle].directory < 0)
    return failure(EBADF);
  return readHeldLink(held_[handle].exe, held_[handle].directory, path, capacity);
}

void LinuxProcessControl::release(int handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= holdCapacity) return;
  Held& held = held_[handle];
  for (int fd : {held.directory, held.status, held.exe})
    if (fd >= 0) close(fd);
  held = Held{};
}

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
