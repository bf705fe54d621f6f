#include "platform/proc/linux/file_table.h"

#include "platform/proc/linux/proc_files.h"

#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace proc::linux_proc {
namespace {

FileAnswer failed(int error) { return {0, error}; }

// EACCES and EPERM are one answer to the caller: the system refuses to say.
int refusalAsEperm(int error) { return error == EACCES ? EPERM : error; }

uint64_t deviceOf(const struct statx& status) {
  return makedev(status.stx_dev_major, status.stx_dev_minor);
}

// The device of the kernel's pipe filesystem, learnt once from a pipe of our own.
uint64_t pipeDevice() {
  static const uint64_t device = [] {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return uint64_t{0};
    struct statx status;
    uint64_t found = statx(ends[0], "", AT_EMPTY_PATH, STATX_TYPE, &status) == 0 ? deviceOf(status) : 0;
    close(ends[0]);
    close(ends[1]);
    return found;
  }();
  return device;
}

// PROCMAP_QUERY (Linux 6.11) on an open /proc/<pid>/maps: the first
// file-backed region at or after an address, with its file's device and inode,
// in one call and without the kernel writing out every region's path.
struct ProcmapQuery {
  uint64_t size;
  uint64_t queryFlags;
  uint64_t queryAddress;
  uint64_t vmaStart;
  uint64_t vmaEnd;
  uint64_t vmaFlags;
  uint64_t vmaPageSize;
  uint64_t vmaOffset;
  uint64_t inode;
  uint32_t devMajor;
  uint32_t devMinor;
  uint32_t vmaNameSize;
  uint32_t buildIdSize;
  uint64_t vmaNameAddress;
  uint64_t buildIdAddress;
};
static_assert(sizeof(ProcmapQuery) == 104);
constexpr uint64_t procmapCoveringOrNext = 0x10;
constexpr uint64_t procmapFileBacked = 0x20;
constexpr unsigned long procmapQuery = _IOWR('f', 17, ProcmapQuery);

// One region query from `address` on `maps`, with the region's name into
// `name` when `nameRoom` is not 0: 0 or the errno.
int queryRegion(int maps, uint64_t address, ProcmapQuery* query, char* name = nullptr, uint32_t nameRoom = 0) {
  *query = {};
  query->size = sizeof *query;
  query->queryFlags = procmapCoveringOrNext | procmapFileBacked;
  query->queryAddress = address;
  query->vmaNameSize = nameRoom;
  query->vmaNameAddress = reinterpret_cast<uintptr_t>(name);
  return ioctl(maps, procmapQuery, query) == 0 ? 0 : errno;
}

FileIdentity identityOf(const ProcmapQuery& query) {
  return {makedev(query.devMajor, query.devMinor), query.inode};
}

struct MapsLine {
  uint64_t start = 0, end = 0, inode = 0;
  unsigned major = 0, minor = 0;
  const char* path = "";
};

// Reads a number in `base` at `*at`, moving past it; false when none is there.
bool takeNumber(const char*& at, unsigned base, uint64_t* value) {
  uint64_t number = 0;
  const char* begin = at;
  for (;; ++at) {
    unsigned digit;
    if (*at >= '0' && *at <= '9') digit = static_cast<unsigned>(*at - '0');
    else if (base == 16 && *at >= 'a' && *at <= 'f') digit = static_cast<unsigned>(*at - 'a' + 10);
    else break;
    number = number * base + digit;
  }
  *value = number;
  return at != begin;
}

bool takeChar(const char*& at, char expected) {
  if (*at != expected) return false;
  ++at;
  return true;
}

// One line of /proc/<pid>/maps: "start-end perms offset major:minor inode path".
// Hand-parsed: sscanf was a tenth of a whole scan.
bool parseMapsLine(const char* at, MapsLine* line) {
  uint64_t offset = 0, major = 0, minor = 0;
  if (!takeNumber(at, 16, &line->start) || !takeChar(at, '-') || !takeNumber(at, 16, &line->end) ||
      !takeChar(at, ' '))
    return false;
  while (*at && *at != ' ') ++at;  // permissions
  if (!takeChar(at, ' ') || !takeNumber(at, 16, &offset) || !takeChar(at, ' ') || !takeNumber(at, 16, &major) ||
      !takeChar(at, ':') || !takeNumber(at, 16, &minor) || !takeChar(at, ' ') || !takeNumber(at, 10, &line->inode))
    return false;
  while (*at == ' ') ++at;
  line->major = static_cast<unsigned>(major);
  line->minor = static_cast<unsigned>(minor);
  line->path = at;
  return true;
}

}  // namespace

bool isSharedMemorySegmentZero(const FileIdentity& file, std::string_view name) {
  constexpr std::string_view prefix = "/SYSV", suffix = " (deleted)";
  constexpr size_t keyDigits = 8;
  if (file.device == 0 || file.inode != 0) return false;
  if (name.size() != prefix.size() + keyDigits + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix))
    return false;
  const std::string_view key = name.substr(prefix.size(), keyDigits);
  return std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

LinuxFileTable::LinuxFileTable(KernelInterfaces interfaces)
    : ownPid_(getpid()),
      callerUser_(getuid()),
      regionQueriesWork_(interfaces == KernelInterfaces::newest),
      descriptorCountsWork_(interfaces == KernelInterfaces::newest) {}

LinuxFileTable::~LinuxFileTable() {
  forgetProcess();
  if (proc_ >= 0) close(proc_);
}

int LinuxFileTable::procDirectory() {
  if (proc_ < 0) proc_ = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return proc_ >= 0 ? proc_ : -errno;
}

namespace {

// The directory of a process (or of one of its threads) is only a place to
// look names up from, never read itself: a path descriptor, which the kernel
// opens and closes for less than a readable one.
constexpr int anchorFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Closes the open ones of `fds` (-1 for none): by one close_range when they
// are consecutive numbers, which then leaves no descriptor but these in it.
void closeTogether(std::initializer_list<int> fds) {
  int lowest = INT_MAX, highest = -1, open = 0;
  for (int fd : fds) {
    if (fd < 0) continue;
    ++open;
    lowest = std::min(lowest, fd);
    highest = std::max(highest, fd);
  }
  if (open > 1 && highest - lowest + 1 == open && syscall(SYS_close_range, lowest, highest, 0) == 0) return;
  for (int fd : fds)
    if (fd >= 0) close(fd);
}

}  // namespace

void LinuxFileTable::forgetProcess() {
  closeTogether({maps_, directory_, stat_, taskDirectory_, descriptors_});
  maps_ = -1;
  noRegionFrom_ = 0;
  directory_ = -1;
  stat_ = -1;
  taskDirectory_ = -1;
  descriptors_ = -1;
  descriptorsOf_ = 0;
  descriptorsRead_ = false;
  listingWhole_ = false;
  listingBytes_ = 0;
  taskId_ = 0;
  taskCount_ = 0;
  threads_ = 0;
  pid_ = 0;
  reference_ = 0;
  kernelThread_ = false;
}

bool LinuxFileTable::isSeparateTask(pid_t id) const {
  for (size_t i = 0; i < taskCount_; ++i)
    if (tasks_[i] == id) return true;
  return false;
}

int LinuxFileTable::openProcessDirectory(pid_t pid) {
  if (pid_ != 0 && isSeparateTask(pid)) {
    if (pid == taskId_) return taskDirectory_;
    if (taskDirectory_ >= 0) close(taskDirectory_);
    // Under the process's own directory: a tid reused by another process
    // since the listing is not found there.
    char path[48];
    snprintf(path, sizeof path, "%d/task/%d", pid_, pid);
    taskDirectory_ = openat(procDirectory(), path, anchorFlags);
    taskId_ = taskDirectory_ >= 0 ? pid : 0;
    if (taskDirectory_ < 0) return errno == ENOENT ? -ESRCH : -refusalAsEperm(errno);
    return taskDirectory_;
  }
  forgetProcess();
  if (pid <= 0) return -ESRCH;
  const int proc = procDirectory();
  if (proc < 0) return -refusalAsEperm(-proc);
  char path[16];
  writeDecimal(path, static_cast<uint64_t>(pid));
  int fd = openat(proc, path, anchorFlags);
  if (fd < 0) return errno == ENOENT ? -ESRCH : -refusalAsEperm(errno);
  pid_ = pid;
  reference_ = pid;
  directory_ = fd;
  return fd;
}

bool LinuxFileTable::followLiveThread(pid_t pid) {
  int tasks = openat(directory_, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return false;
  int live = -1;
  readNumericEntries(tasks, size_t{1} << 30, [&](size_t, long tid) {
    if (live >= 0 || tid == pid) return;
    char name[24];
    snprintf(name, sizeof name, "%ld", tid);
    int thread = openat(tasks, name, anchorFlags);
    if (thread < 0) return;
    StatLine line;
    if (readStatLine(thread, "stat", &line) == 0 && !line.ended()) {
      live = thread;
      reference_ = static_cast<pid_t>(tid);
    } else {
      close(thread);
    }
  });
  close(tasks);
  if (live < 0) return false;
  closeTogether({directory_, stat_});
  stat_ = -1;
  directory_ = live;
  return true;
}

int LinuxFileTable::readProcessStat(StatLine* line) {
  if (stat_ < 0) {
    stat_ = openat(directory_, "stat", O_RDONLY | O_CLOEXEC);
    if (stat_ < 0) return errno;
  }
  // Read again from its start, the record is made afresh.
  char record[1024];
  ssize_t length = pread(stat_, record, sizeof record - 1, 0);
  if (length < 0) return errno;
  record[length] = '\0';
  return parseStatLine(record, line) ? 0 : EIO;
}

// Whether the process behind the cached directory still runs: its entries
// vanish once it is reaped, and a zombie has ended too. Uses only open and
// read, which the metadata-refusing policy leaves alone.
bool LinuxFileTable::processPresent(pid_t pid) {
  int directory = processDirectory(pid);
  if (directory < 0) return false;
  StatLine line;
  const int error = directory == directory_ ? readProcessStat(&line) : readStatLine(directory, "stat", &line);
  return error == 0 && !line.ended();
}

// A process drops its working directory as it exits, while a kernel thread
// keeps the one it shares with init: one status read of that link tells the
// two apart for less than the stat record's open and read, which is asked
// only when the link answers something else (a refusal).
bool LinuxFileTable::endedWithoutAddressSpace(pid_t pid, int directory) {
  struct statx status;
  if (statx(directory, "cwd", AT_STATX_DONT_SYNC, STATX_INO, &status) == 0) return false;
  if (errno == ENOENT) return true;
  return !processPresent(pid);
}

int LinuxFileTable::goneOrError(pid_t id, int error) {
  if (error == ENOENT) return ESRCH;
  error = refusalAsEperm(error);
  // An ended process's parts belong to root: refused to anyone else, for the
  // process being gone.
  return error == EPERM && !processPresent(id) ? ESRCH : error;
}

uid_t LinuxFileTable::callerRealUser() { return callerUser_; }

FileAnswer LinuxFileTable::pidListSize() {
  struct statx status;
  if (statx(AT_FDCWD, "/proc", AT_STATX_DONT_SYNC, STATX_NLINK, &status) != 0) return failed(errno);
  return {static_cast<long>(status.stx_nlink) * static_cast<long>(sizeof(pid_t)), 0};
}

FileAnswer LinuxFileTable::listPids(pid_t* buffer, size_t bytes) {
  const int fd = procDirectory();
  if (fd < 0) return failed(-fd);
  if (procListed_ && lseek(fd, 0, SEEK_SET) != 0) return failed(errno);
  procListed_ = true;
  const size_t capacity = bytes / sizeof(pid_t);
  long count = readNumericEntries(fd, capacity, [&](size_t index, long pid) {
    buffer[index] = static_cast<pid_t>(pid);
  });
  if (count < 0) return failed(static_cast<int>(-count));
  // More pids than room: the buffer is full, as the caller's check expects.
  if (static_cast<size_t>(count) > capacity) count = static_cast<long>(capacity);
  return {count * static_cast<long>(sizeof(pid_t)), 0};
}

FileAnswer LinuxFileTable::owner(pid_t pid, OwnerRecord* record) {
  int directory = processDirectory(pid);
  if (directory < 0) return failed(-directory);
  // The task directory belongs to the process's effective user, and its link
  // count is two plus the number of threads; it is gone once the process was
  // reaped.
  struct statx tasks;
  if (statx(directory, "task", AT_STATX_DONT_SYNC, STATX_UID | STATX_NLINK, &tasks) != 0)
    return failed(errno == ENOENT ? ESRCH : refusalAsEperm(errno));
  record->effectiveUser = tasks.stx_uid;
  if (record->effectiveUser == callerUser_ && tasks.stx_nlink == 3) {
    // A process of ours with one thread is read without its stat record,
    // which costs the kernel several times more: should it have ended, its
    // directories, descriptors and mappings answer ESRCH. Its kernel thread
    // flag is not needed either: a kernel thread has no address space to walk
    // and no descriptors to list.
    threads_ = 1;
    return {sizeof(OwnerRecord), 0};
  }
  StatLine line;
  if (int error = readProcessStat(&line); error != 0)
    return failed(error == ENOENT || error == ESRCH ? ESRCH : refusalAsEperm(error));
  const bool mainThreadEnded = line.state == 'Z';
  threads_ = line.threads;
  if (line.ended() && !(mainThreadEnded && followLiveThread(pid))) return failed(ESRCH);
  if (line.flags & kernelThreadFlag) {
    // Kernel threads run as root, and have no address space to walk.
    kernelThread_ = true;
    record->effectiveUser = 0;
    return {sizeof(OwnerRecord), 0};
  }
  // The credentials of a live thread, not of the main thread that ended: the
  // owner of its directory.
  if (mainThreadEnded) {
    struct statx thread;
    if (statx(directory_, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_UID, &thread) != 0)
      return failed(errno == ENOENT ? ESRCH : refusalAsEperm(errno));
    record->effectiveUser = thread.stx_uid;
  }
  return {sizeof(OwnerRecord), 0};
}

FileAnswer LinuxFileTable::directories(pid_t pid, DirectoriesRecord* record) {
  int directory = processDirectory(pid);
  if (directory < 0) return failed(-directory);
  struct statx current, root;
  // A process that is exiting has dropped its directories: ENOENT.
  if (statx(directory, "cwd", AT_STATX_DONT_SYNC, STATX_INO, &current) != 0 ||
      statx(directory, "root", AT_STATX_DONT_SYNC, STATX_INO, &root) != 0)
    return failed(goneOrError(pid, errno));
  record->current = {deviceOf(current), current.stx_ino};
  record->root = {deviceOf(root), root.stx_ino};
  return {sizeof(DirectoriesRecord), 0};
}

FileAnswer LinuxFileTable::separateTasks(pid_t pid, bool directoriesToo, SeparateTask* buffer, size_t bytes) {
  int directory = processDirectory(pid);
  if (directory < 0) return failed(-directory);
  taskCount_ = 0;
  if (threads_ == 0) {
    StatLine line;
    if (int error = readProcessStat(&line); error != 0)
      return failed(error == ENOENT || error == ESRCH ? ESRCH : refusalAsEperm(error));
    threads_ = line.threads;
  }
  if (kernelThread_ || threads_ <= 1) return {0, 0};
  char path[24];
  snprintf(path, sizeof path, "%d/task", pid);
  int tasks = openat(procDirectory(), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return failed(errno == ENOENT ? ESRCH : refusalAsEperm(errno));
  const size_t capacity = std::min(bytes / sizeof(SeparateTask), taskCapacity);
  size_t count = 0;
  int error = 0;
  // 0 the same, 1 different, -errno; a thread that ended meanwhile is the same.
  auto differs = [](pid_t a, pid_t b, int type) -> int {
    long result = syscall(SYS_kcmp, a, b, type, 0, 0);
    if (result >= 0) return result != 0;
    return errno == ESRCH ? 0 : -errno;
  };
  bool full = false;
  int walked = forEachEntry(tasks, [&](const char* name) {
    const long tid = decimalName(name);
    // The main thread after it ended holds nothing.
    if (tid < 0 || tid == reference_ || tid == pid) return true;
    const auto task = static_cast<pid_t>(tid);
    int files = differs(reference_, task, KCMP_FILES);
    int fs = directoriesToo && files >= 0 ? differs(reference_, task, KCMP_FS) : 0;
    for (size_t i = 0; i < count && (files > 0 || fs > 0); ++i) {
      if (files > 0 && buffer[i].ownDescriptors) files = differs(buffer[i].tid, task, KCMP_FILES);
      if (fs > 0 && buffer[i].ownDirectories) fs = differs(buffer[i].tid, task, KCMP_FS);
    }
    if (files < 0 || fs < 0) {
      error = -(files < 0 ? files : fs);
      return false;
    }
    if (files == 0 && fs == 0) return true;
    if (count == capacity) {
      full = true;
      return false;
    }
    buffer[count] = {task, files > 0, fs > 0};
    tasks_[count++] = task;
    return true;
  });
  close(tasks);
  if (walked < 0) error = -walked;
  if (error != 0) return failed(refusalAsEperm(error));
  // More than this table keeps, though the caller's buffer had room.
  if (full && capacity < bytes / sizeof(SeparateTask)) return failed(ENOBUFS);
  taskCount_ = count;
  return {static_cast<long>(count * sizeof(SeparateTask)), 0};
}

int LinuxFileTable::descriptorDirectory(pid_t id, int directory) {
  if (descriptors_ >= 0 && descriptorsOf_ == id) return descriptors_;
  if (descriptors_ >= 0) close(descriptors_);
  descriptors_ = openat(directory, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  descriptorsOf_ = descriptors_ >= 0 ? id : 0;
  descriptorsRead_ = false;
  listingWhole_ = false;
  listingBytes_ = 0;
  if (descriptors_ >= 0) return descriptors_;
  return -goneOrError(id, errno);
}

FileAnswer LinuxFileTable::descriptorListSize(pid_t pid) {
  int directory = processDirectory(pid);
  if (directory < 0) return failed(-directory);
  int fds = descriptorDirectory(pid, directory);
  if (fds < 0) return failed(-fds);
  if (descriptorsRead_ && lseek(fds, 0, SEEK_SET) != 0) return failed(refusalAsEperm(errno));
  descriptorsRead_ = true;
  ssize_t got = getdents64(fds, listing_, sizeof listing_);
  if (got < 0) return failed(errno == ENOENT ? ESRCH : refusalAsEperm(errno));
  listingBytes_ = static_cast<size_t>(got);
  listingWhole_ = entriesEnded(listingBytes_, sizeof listing_);
  // Listing our own table shows the descriptor the listing is read through:
  // it is no holding of ours.
  const long transient = pid == ownPid_ ? fds : -1;
  uint64_t open = 0;
  if (listingWhole_) {
    NumericEntries counted{SIZE_MAX - 1, transient, [](size_t, long) {}};
    visitEntries(listing_, listingBytes_, [&](const char* name) { return counted(name); });
    open = counted.count;
  } else if (struct statx status; descriptorCountsWork_ &&
             statx(fds, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_SIZE, &status) == 0 && status.stx_size > 0) {
    open = status.stx_size;
  } else {
    // Kernels before 6.2 give that directory no size at all: the capacity of
    // the process's descriptor table bounds its list instead.
    char text[4096];
    ssize_t length = readSmall(directory, "status", text, sizeof text);
    if (length < 0) return failed(length == -ENOENT ? ESRCH : refusalAsEperm(static_cast<int>(-length)));
    const char* capacity = statusField(text, "\nFDSize:\t");
    if (!capacity) return failed(EIO);
    open = strtoull(capacity, nullptr, 10);
  }
  // One spare entry keeps a process without any descriptors an empty list
  // rather than an unreadable one.
  return {static_cast<long>((open + 1) * sizeof(DescriptorEntry)), 0};
}

FileAnswer LinuxFileTable::listDescriptors(pid_t pid, DescriptorEntry* buffer, size_t bytes) {
  int directory = processDirectory(pid);
  if (directory < 0) return failed(-directory);
  int fds = descriptorDirectory(pid, directory);
  if (fds < 0) return failed(-fds);
  const size_t capacity = bytes / sizeof(DescriptorEntry);
  const long transient = pid == ownPid_ ? fds : -1;
  auto store = [&](size_t index, long number) {
    buffer[index] = {static_cast<int32_t>(number), DescriptorKind::vnode};
  };
  long count;
  if (descriptorsRead_ && listingWhole_) {
    NumericEntries numbers{capacity, transient, store};
    visitEntries(listing_, listingBytes_, [&](const char* name) { return numbers(name); });
    count = numbers.stored();
  } else {
    if (descriptorsRead_ && lseek(fds, 0, SEEK_SET) != 0) return failed(refusalAsEperm(errno));
    descriptorsRead_ = true;
    listingWhole_ = false;
    count = readNumericEntries(fds, capacity, store, transient);
    if (count < 0) return failed(count == -ENOENT ? ESRCH : refusalAsEperm(static_cast<int>(-count)));
  }
  // More descriptors than room: the buffer is full, as the caller's check expects.
  if (static_cast<size_t>(count) > capacity) count = static_cast<long>(capacity);
  return {count * static_cast<long>(sizeof(DescriptorEntry)), 0};
}

// The answers keep the meaning the witness proof relies on, also under the
// metadata-refusing policy, where statx always fails with ESRCH:
// - descriptor -1 answers EBADF while the process runs and ESRCH once it ended;
// - a live descriptor answers its identity, or ESRCH under the policy (checked
//   by opening the fd entry itself, which the policy allows);
// - a descriptor that is not in the process's table answers ENOENT under the
//   policy (no file behind it). Without the policy the same state can only be a
//   descriptor closed between listing and reading: EBADF;
// - a descriptor still in the table whose file's status fails with ENOENT
//   answers ENOENT, and so is uncertain: never taken for closed.
FileAnswer LinuxFileTable::descriptorFile(pid_t pid, int fd, DescriptorFileRecord* record) {
  int directory = processDirectory(pid);
  if (directory < 0) return failed(-directory);
  if (fd < 0) return failed(processPresent(pid) ? EBADF : ESRCH);
  // Relative to the fd directory where the list was read: one lookup fewer
  // per descriptor than through the process's directory.
  const bool listed = descriptors_ >= 0 && descriptorsOf_ == pid;
  const int entries = listed ? descriptors_ : directory;
  char name[24] = "fd/";
  writeDecimal(listed ? name : name + 3, static_cast<uint64_t>(fd));
  struct statx status;
  // From the descriptor's entry, or with `at` a handle on its file and `name`
  // empty.
  auto identify = [&](int at, const char* path, int flags) -> bool {
    if (statx(at, path, flags | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &status) != 0) return false;
    const unsigned type = status.stx_mode & S_IFMT;
    bool vnode = type != 0 && type != S_IFSOCK;
    // Anonymous pipes all live on the kernel's pipe filesystem; a named pipe
    // lives where its name is.
    if (type == S_IFIFO) vnode = deviceOf(status) != pipeDevice();
    record->vnode = vnode;
    record->file = {deviceOf(status), status.stx_ino};
    return true;
  };
  if (identify(entries, name, 0)) return {sizeof(DescriptorFileRecord), 0};
  const int error = errno;
  if (error == ENOENT) {
    // The descriptor was closed, its number may have gone to a newly opened
    // file since, or its file may really give no identity. A handle on the file
    // it names now (which asks nothing of the filesystem) tells them apart
    // without a race: no handle, closed; a handle, the file to identify.
    int file = openat(entries, name, O_PATH | O_CLOEXEC);
    if (file >= 0) {
      const bool identified = identify(file, "", AT_EMPTY_PATH);
      const int again = errno;
      close(file);
      if (identified) return {sizeof(DescriptorFileRecord), 0};
      // Open, but its file fails with ENOENT: uncertain, never taken for closed.
      return failed(again == ENOENT || again == ESRCH ? ENOENT : refusalAsEperm(again));
    }
    const int openError = errno;
    if (!processPresent(pid)) return failed(ESRCH);
    return failed(openError == ENOENT ? EBADF : refusalAsEperm(openError));
  }
  if (error != ESRCH) return failed(refusalAsEperm(error));
  // Under the policy every status read answers ESRCH. Whether the descriptor is
  // still in the table: opening its entry itself asks nothing of the file
  // behind it.
  int entry = openat(entries, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (entry >= 0) {
    close(entry);
    return failed(ESRCH);
  }
  const int entryError = errno;
  if (!processPresent(pid)) return failed(ESRCH);
  return failed(entryError == ENOENT ? ENOENT : ESRCH);
}

FileAnswer LinuxFileTable::mappedFile(pid_t pid, uint64_t address, MappedRegionRecord* record) {
  int directory = processDirectory(pid);
  if (directory < 0) return failed(-directory);
  if (kernelThread_) return failed(ENODATA);
  if (regionQueriesWork_) {
    if (maps_ < 0) {
      maps_ = openat(directory, "maps", O_RDONLY | O_CLOEXEC);
      if (maps_ < 0) return failed(errno == ENOENT ? ESRCH : refusalAsEperm(errno));
    }
    // The kernel's "none at or after" is final for the walk: asked again at
    // the same address, as the walk does to confirm its end, it is answered
    // without another query.
    if (address > 0 && address == noRegionFrom_) return failed(EINVAL);
    ProcmapQuery query;
    int error;
    for (uint64_t from = address;; from = query.vmaEnd) {
      error = queryRegion(maps_, from, &query);
      const FileIdentity file = identityOf(query);
      if (error != 0 || (file.device == 0) == (file.inode == 0)) break;
      // Half known: asked again with its name, which the kernel writes out
      // only when asked. That answer's identity and name belong together.
      ProcmapQuery named;
      char name[64] = "";
      if (queryRegion(maps_, from, &named, name, sizeof name) != 0) break;
      query = named;
      if (!isSharedMemorySegmentZero(identityOf(query), name)) break;
    }
    if (error == 0) {
      record->address = query.vmaStart;
      record->size = query.vmaEnd - query.vmaStart;
      record->file = identityOf(query);
      return {sizeof(MappedRegionRecord), 0};
    }
    switch (error) {
      case ENOENT:
        // Also after a skipped segment: the caller asked from `address`.
        noRegionFrom_ = address;
        return failed(EINVAL);  // no file-backed region at or after the address
      case ESRCH:
        // No address space: a kernel thread, or a process that has ended.
        return failed(endedWithoutAddressSpace(pid, directory) ? ESRCH : ENODATA);
      case ENOTTY:
        regionQueriesWork_ = false;  // before Linux 6.11: read the text below
        close(maps_);
        maps_ = -1;
        break;
      default:
        return failed(refusalAsEperm(error));
    }
  }
  if (maps_ < 0 || address < mapsAddress_) {
    if (maps_ >= 0) close(maps_);
    maps_ = openat(directory, "maps", O_RDONLY | O_CLOEXEC);
    if (maps_ < 0) return failed(errno == ENOENT ? ESRCH : refusalAsEperm(errno));
    mapsAddress_ = 0;
    mapsUsed_ = mapsRead_ = 0;
    mapsEnded_ = false;
    mapsEmpty_ = true;
  }
  for (;;) {
    char* line = mapsWindow_ + mapsUsed_;
    char* newline = static_cast<char*>(memchr(line, '\n', mapsRead_ - mapsUsed_));
    if (!newline) {
      if (mapsEnded_) {
        mapsAddress_ = address;
        if (!mapsEmpty_) return failed(EINVAL);
        // Nothing mapped at all: a kernel thread, or a process that ended and
        // dropped its address space.
        return failed(endedWithoutAddressSpace(pid, directory) ? ESRCH : ENODATA);
      }
      memmove(mapsWindow_, line, mapsRead_ - mapsUsed_);
      mapsRead_ -= mapsUsed_;
      mapsUsed_ = 0;
      if (mapsRead_ == sizeof mapsWindow_) return failed(EIO);  // a line longer than any path
      ssize_t got = read(maps_, mapsWindow_ + mapsRead_, sizeof mapsWindow_ - mapsRead_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return failed(errno == ENOENT ? ESRCH : refusalAsEperm(errno));
      if (got == 0) mapsEnded_ = true;
      mapsRead_ += static_cast<size_t>(got);
      continue;
    }
    *newline = '\0';
    mapsUsed_ = static_cast<size_t>(newline + 1 - mapsWindow_);
    mapsEmpty_ = false;
    // start-end perms offset major:minor inode [path]
    MapsLine fields;
    if (!parseMapsLine(line, &fields)) return failed(EIO);
    const uint64_t start = fields.start, end = fields.end;
    mapsAddress_ = end;
    // Only regions with a file path are backed by files; "[heap]", "[vdso]"
    // and anonymous regions are not.
    if (end <= address || *fields.path != '/') continue;
    const FileIdentity file{makedev(fields.major, fields.minor), fields.inode};
    if (isSharedMemorySegmentZero(file, fields.path)) continue;
    record->address = start;
    record->size = end - start;
    record->file = file;
    return {sizeof(MappedRegionRecord), 0};
  }
}

}  // namespace proc::linux_proc
