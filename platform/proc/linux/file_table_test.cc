// The /proc file table, the seccomp sandbox and the witness host against the
// test process itself and children it starts.
#include "platform/proc/linux/file_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/proc/linux/sandbox.h"
#include "platform/proc/linux/witness_host.h"

namespace proc::linux_proc {
namespace {

// Device and inode numbers together name a file, so two descriptors opened separately on one file
// give equal identities.
FileIdentity identityOf(int fd) {
  struct stat status;
  EXPECT_EQ(fstat(fd, &status), 0);
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

// A name in the system's folder for temporary files, ending in XXXXXX.
std::string temporaryPattern(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
}

// mkstemp writes the chosen name over the X characters in path's own buffer, so the returned
// string is the real name. The descriptor is closed here because each test opens the file again
// with its own flags; the caller must unlink the file.
std::string temporaryFile(const char* content) {
  std::string path = temporaryPattern("file-table");
  int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content, strlen(content)), static_cast<ssize_t>(strlen(content)));
  close(fd);
  return path;
}

// A child that exited and was reaped: its pid names nothing.
pid_t reapedChild() {
  // The child leaves by _exit, which runs none of the exit handlers and flushes none of the
  // buffers it copied from the test process. Without the waitpid the pid would still name a
  // zombie.
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(LinuxFileTable, ListsPidsInAscendingOrderIncludingItsOwn) {
  LinuxFileTable table;
  FileAnswer size = table.pidListSize();
  ASSERT_GT(size.bytes, 0);
  // Processes may start between the two calls, so 256 spare entries are added. A buffer filled to
  // the end would mean that the list may have been cut.
  std::vector<pid_t> pids(static_cast<size_t>(size.bytes) / sizeof(pid_t) + 256);
  FileAnswer got = table.listPids(pids.data(), pids.size() * sizeof(pid_t));
  ASSERT_GT(got.bytes, 0);
  // The answer must be a whole number of four-byte pids, or the division below would drop a
  // partial one.
  ASSERT_EQ(got.bytes % 4, 0);
  pids.resize(static_cast<size_t>(got.bytes) / sizeof(pid_t));
  EXPECT_LE(got.bytes, size.bytes + 256 * 4);
  EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
  EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());

  // A buffer too small is filled to the last byte, the sign that it did not fit.
  pid_t two[2];
  // Two pids take 8 bytes, so the answer must be exactly 8. This needs at least two visible
  // processes.
  EXPECT_EQ(table.listPids(two, sizeof two).bytes, static_cast<long>(sizeof two));
}

TEST(LinuxFileTable, OwnerIsTheEffectiveUserAndEndedProcessesAreGone) {
  if (getuid() == 0) {
    // Another user's process as root sees it, non-dumpable after its change of
    // users: the effective user, not the real or saved one, nor the root that
    // /proc shows as owner of its files.
    int switched[2];
    ASSERT_EQ(pipe(switched), 0);
    pid_t child = fork();
    if (child == 0) {
      if (setresuid(65532, 65534, 65533) != 0) _exit(3);
      if (write(switched[1], "u", 1) != 1) _exit(4);
      pause();
      _exit(0);
    }
    char byte;
    ASSERT_EQ(read(switched[0], &byte, 1), 1);
    close(switched[0]);
    close(switched[1]);
    for (auto interfaces : {LinuxFileTable::KernelInterfaces::newest, LinuxFileTable::KernelInterfaces::textOnly}) {
      LinuxFileTable table(interfaces);
      OwnerRecord owner;
      ASSERT_EQ(table.owner(child, &owner).bytes, static_cast<long>(sizeof owner));
      EXPECT_EQ(owner.effectiveUser, 65534u);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  LinuxFileTable table;
  OwnerRecord owner;
  ASSERT_EQ(table.owner(getpid(), &owner).bytes, static_cast<long>(sizeof owner));
  EXPECT_EQ(owner.effectiveUser, geteuid());

  pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  // A zombie has ended: whatever is asked about its files answers ESRCH.
  DirectoriesRecord directories;
  MappedRegionRecord region;
  EXPECT_EQ(table.directories(zombie, &directories).error, ESRCH);
  EXPECT_EQ(table.mappedFile(zombie, 0, &region).error, ESRCH);
  waitpid(zombie, nullptr, 0);
  EXPECT_EQ(table.owner(zombie, &owner).error, ESRCH);
}

TEST(LinuxFileTable, DirectoriesAreTheWorkingAndRootDirectories) {
  LinuxFileTable table;
  DirectoriesRecord record;
  // Success is told by the byte count: a filled record answers its full size, while a failure
  // answers 0 bytes and an error.
  ASSERT_EQ(table.directories(getpid(), &record).bytes, static_cast<long>(sizeof record));
  struct stat here, root;
  ASSERT_EQ(stat(".", &here), 0);
  ASSERT_EQ(stat("/", &root), 0);
  // The directories are compared by device and inode, so it does not matter by which path the
  // process came to them.
  EXPECT_EQ(record.current, (FileIdentity{here.st_dev, here.st_ino}));
  EXPECT_EQ(record.root, (FileIdentity{root.st_dev, root.st_ino}));
  EXPECT_EQ(table.directories(reapedChild(), &record).error, ESRCH);
}

TEST(LinuxFileTable, DescriptorsAreListedInOrderAndTellFilesFromOtherKinds) {
  std::string path = temporaryFile("x");
  int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int directory = open(std::filesystem::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  int event = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(event, 0);
  std::string fifo = path + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a named pipe for reading alone blocks until a writer comes, and there is none here.
  // O_NONBLOCK lets the open return at once.
  int named = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(named, 0);

  LinuxFileTable table;
  FileAnswer size = table.descriptorListSize(getpid());
  ASSERT_GT(size.bytes, 0);
  // The 32 spare entries cover descriptors opened after the size was asked, among them those the
  // table may open itself.
  std::vector<DescriptorEntry> entries(static_cast<size_t>(size.bytes) / sizeof(DescriptorEntry) + 32);
  FileAnswer listed = table.listDescriptors(getpid(), entries.data(), entries.size() * sizeof(DescriptorEntry));
  ASSERT_GT(listed.bytes, 0);
  entries.resize(static_cast<size_t>(listed.bytes) / sizeof(DescriptorEntry));
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const DescriptorEntry& a, const DescriptorEntry& b) { return a.fd < b.fd; }));
  auto listedFd = [&](int fd) {
    return std::any_of(entries.begin(), entries.end(), [&](const DescriptorEntry& e) { return e.fd == fd; });
  };
  EXPECT_TRUE(listedFd(file) && listedFd(event));
  // The list's own transient descriptor on /proc/self/fd is no holding.
  for (const DescriptorEntry& entry : entries) {
    DescriptorFileRecord record;
    // Each number in the list is asked for again. EBADF would mean that the list named a
    // descriptor that was already closed when the call returned.
    EXPECT_NE(table.descriptorFile(getpid(), entry.fd, &record).error, EBADF) << "listed, not held: " << entry.fd;
  }

  struct Case {
    const char* name;
    int fd;
    bool vnode;
  };
  // What decides is whether the descriptor leads to an object in a filesystem. The named pipe has
  // a path and an inode there and counts as a file, while the anonymous pipe, the socket and the
  // eventfd do not.
  for (const Case& c : {Case{"file", file, true}, Case{"directory", directory, true},
                        Case{"named pipe", named, true}, Case{"pipe", pipeEnds[0], false},
                        Case{"socket", sockets[0], false}, Case{"eventfd", event, false}}) {
    DescriptorFileRecord record;
    ASSERT_EQ(table.descriptorFile(getpid(), c.fd, &record).bytes, static_cast<long>(sizeof record)) << c.name;
    EXPECT_EQ(record.vnode, c.vnode) << c.name;
    // Only the file cases have an identity to compare; for the others the flag alone is checked.
    if (c.vnode) {
      EXPECT_EQ(record.file, identityOf(c.fd)) << c.name;
    }
  }

  DescriptorFileRecord record;
  // Taking a duplicate and closing it gives a number that was valid a moment ago, as when a
  // descriptor is closed after it was listed.
  int closed = dup(file);
  close(closed);
  FileAnswer answer = table.descriptorFile(getpid(), closed, &record);
  EXPECT_EQ(answer.bytes, 0);
  EXPECT_EQ(answer.error, EBADF) << "closed between listing and reading";
  EXPECT_EQ(table.descriptorFile(getpid(), -1, &record).error, EBADF);
  // The two errors must stay apart: EBADF says that the process lives but does not hold the
  // number, ESRCH that the process itself is gone.
  EXPECT_EQ(table.descriptorFile(reapedChild(), 0, &record).error, ESRCH);

  for (int fd : {file, directory, pipeEnds[0], pipeEnds[1], sockets[0], sockets[1], event, named}) close(fd);
  unlink(fifo.c_str());
  unlink(path.c_str());
}

// The list comes whole, however many descriptors there are: from the
// listing read with its size, or, for a table longer than that read holds,
// sized by the kernel's count (or, before Linux 6.2, which gives
// /proc/<pid>/fd no size, by the table's capacity) and read again.
TEST(LinuxFileTable, TheWholeDescriptorListComesHoweverLongTheTable) {
  for (int extra : {150, 3000}) {
    std::vector<int> opened;
    for (int i = 0; i < extra; ++i) opened.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(opened.back(), 0) << "descriptor limit";
    for (auto interfaces : {LinuxFileTable::KernelInterfaces::newest, LinuxFileTable::KernelInterfaces::textOnly}) {
      LinuxFileTable table(interfaces);
      FileAnswer size = table.descriptorListSize(getpid());
      ASSERT_GT(size.bytes, 0);
      std::vector<DescriptorEntry> entries(static_cast<size_t>(size.bytes) / sizeof(DescriptorEntry) + 32);
      FileAnswer listed =
          table.listDescriptors(getpid(), entries.data(), entries.size() * sizeof(DescriptorEntry));
      ASSERT_GT(listed.bytes, 0);
      EXPECT_LT(static_cast<size_t>(listed.bytes), entries.size() * sizeof(DescriptorEntry)) << "the list fits";
      entries.resize(static_cast<size_t>(listed.bytes) / sizeof(DescriptorEntry));
      size_t missing = 0;
      for (int fd : opened)
        missing += std::none_of(entries.begin(), entries.end(), [&](const DescriptorEntry& e) { return e.fd == fd; });
      EXPECT_EQ(missing, 0u) << extra << " descriptors";
    }
    for (int fd : opened) close(fd);
  }
}

// The table closes what it opened for one process once it moves on, and
// nothing else: not a descriptor of ours that lies between its own.
TEST(LinuxFileTable, MovingOnClosesTheTablesOwnDescriptorsOnly) {
  auto openCount = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  const auto before = openCount();
  int below = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int kept = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(below);  // the table's first descriptor takes this number, its next ones come after `kept`
  {
    LinuxFileTable table;
    for (pid_t pid : {getpid(), getppid()}) {
      OwnerRecord owner;
      ASSERT_EQ(table.owner(pid, &owner).bytes, static_cast<long>(sizeof owner));
      ASSERT_GT(table.descriptorListSize(pid).bytes, 0);
      MappedRegionRecord region;
      table.mappedFile(pid, 0, &region);
    }
    EXPECT_EQ(fcntl(kept, F_GETFD), FD_CLOEXEC) << "ours, between the table's";
  }
  EXPECT_EQ(fcntl(kept, F_GETFD), FD_CLOEXEC);
  close(kept);
  EXPECT_EQ(openCount(), before);
}

TEST(LinuxFileTable, MappedFilesAreWalkedInAddressOrderWithTheirIdentity) {
  std::string path = temporaryFile("mapped");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const FileIdentity mappedFile = identityOf(fd);
  // Both mappings start at file offset 0, so the kernel cannot merge them into one region even if
  // it places them side by side. That is why the walk must meet the file exactly twice.
  void* first = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
  void* second = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(first, MAP_FAILED);
  ASSERT_NE(second, MAP_FAILED);

  for (auto interfaces : {LinuxFileTable::KernelInterfaces::newest, LinuxFileTable::KernelInterfaces::textOnly}) {
  LinuxFileTable table(interfaces);
  uint64_t address = 0;
  int found = 0;
  MappedRegionRecord region;
  // Each step asks for a region from the given address on and continues at that region's end. A
  // region at 0x1000 of size 0x1000 makes the next question start at 0x2000.
  for (;;) {
    FileAnswer answer = table.mappedFile(getpid(), address, &region);
    if (answer.bytes == 0) {
      // Running out of regions is reported as 0 bytes with EINVAL. Another error would mean that
      // the walk broke off early.
      EXPECT_EQ(answer.error, EINVAL) << "the end of the walk";
      break;
    }
    ASSERT_EQ(answer.bytes, static_cast<long>(sizeof region));
    // The region must end beyond the address asked for. Otherwise the next address would not grow
    // and the loop might never finish.
    EXPECT_GE(region.address + region.size, address + 1);
    if (region.file == mappedFile) ++found;
    address = region.address + region.size;
  }
  // Fewer than two would mean that the walk skipped a mapping, more that it returned one twice.
  EXPECT_EQ(found, 2);
  // Asking again from the start rewinds.
  ASSERT_EQ(table.mappedFile(getpid(), 0, &region).bytes, static_cast<long>(sizeof region));
  EXPECT_GT(region.size, 0u);
  }

  munmap(first, 4096);
  munmap(second, 4096);
  close(fd);
  unlink(path.c_str());
}

TEST(LinuxFileTable, OnlySharedMemorySegmentZeroIsTakenForOne) {
  const FileIdentity segmentZero{1, 0};
  struct Case {
    FileIdentity file;
    const char* name;
    bool segment;
  } cases[] = {
      {segmentZero, "/SYSV00000000 (deleted)", true},
      {{0x2d, 0}, "/SYSV0badf00d (deleted)", true},  // a hugetlb segment, on its own mount
      {{1, 7}, "/SYSV00000000 (deleted)", false},    // other segments have their id
      {{0, 7}, "/SYSV00000000 (deleted)", false},
      {segmentZero, "/SYSV00000000", false},
      {segmentZero, "/data/SYSV00000000 (deleted)", false},
      {segmentZero, "/SYSV0000000 (deleted)", false},
      {segmentZero, "/SYSV000000000 (deleted)", false},
      {segmentZero, "/SYSV0000000G (deleted)", false},
      {segmentZero, "/SYSV0000000A (deleted)", false},
      {segmentZero, "/SYSV00000000 (deleted)x", false},
      {segmentZero, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isSharedMemorySegmentZero(c.file, c.name), c.segment) << c.name << " inode " << c.file.inode;
}

TEST(LinuxFileTable, AKernelThreadHasNoAddressSpaceAndNoDescriptors) {
  char name[64] = {};
  // Pid 2 is the kernel's thread daemon on a plain system, but in a container it may be an
  // ordinary process or absent. Its name is therefore checked first, with the newline that the
  // kernel puts after it.
  int fd = open("/proc/2/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0 || read(fd, name, sizeof name - 1) <= 0 || std::string(name) != "kthreadd\n")
    GTEST_SKIP() << "no kernel thread is visible here";
  close(fd);
  for (auto interfaces : {LinuxFileTable::KernelInterfaces::newest, LinuxFileTable::KernelInterfaces::textOnly}) {
    LinuxFileTable table(interfaces);
    MappedRegionRecord region;
    FileAnswer answer = table.mappedFile(2, 0, &region);
    EXPECT_EQ(answer.bytes, 0);
    // ENODATA keeps a process without an address space apart from the end of a walk, EINVAL, and
    // from a process that is gone, ESRCH.
    EXPECT_EQ(answer.error, ENODATA);
  }
  LinuxFileTable table;
  FileAnswer size = table.descriptorListSize(2);
  EXPECT_GT(size.bytes, 0) << "an empty list, not an unreadable one";
}

// Runs `body` in a forked child (the policy is one-way) and expects exit 0.
template <class Body>
void inChild(Body body) {
  // Test assertions made in the child would not reach the parent's results. The body therefore
  // returns a number, 0 for success or the number of the failed check, which travels as the exit
  // status and must stay below 256.
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so a crash is told apart from a failed check
  // before the number is read.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "check number " << WEXITSTATUS(status) << " failed";
}

// Whether this process may make an IPC namespace of its own (tried in a child).
bool ipcNamespacesAllowed() {
  pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWIPC) == 0 ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Walked in a child with an IPC namespace of its own, where the first segment
// is 0: it never shows, a file mapped after it does.
TEST(LinuxFileTable, TheWalkPassesSharedMemorySegmentZero) {
  if (!ipcNamespacesAllowed()) GTEST_SKIP() << "no IPC namespace of our own here";
  std::string path = temporaryFile("mapped");
  inChild([&] {
    if (unshare(CLONE_NEWIPC) != 0) return 9;
    void* segment = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600) == 0 ? shmat(0, nullptr, 0) : nullptr;
    if (!segment || segment == reinterpret_cast<void*>(-1)) return 10;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) return 11;
    const FileIdentity mappedFile{status.st_dev, status.st_ino};
    if (mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) return 12;
    for (auto interfaces : {LinuxFileTable::KernelInterfaces::newest, LinuxFileTable::KernelInterfaces::textOnly}) {
      LinuxFileTable table(interfaces);
      bool found = false;
      MappedRegionRecord region;
      for (uint64_t address = 0;; address = region.address + region.size) {
        FileAnswer answer = table.mappedFile(getpid(), address, &region);
        if (answer.bytes == 0) {
          if (answer.error != EINVAL) return 13;
          if (table.mappedFile(getpid(), address, &region).error != EINVAL) return 14;  // the end holds
          break;
        }
        const uint64_t start = reinterpret_cast<uintptr_t>(segment);
        if (region.file.inode == 0 || (region.address <= start && start < region.address + region.size)) return 15;
        found = found || region.file == mappedFile;
      }
      if (!found) return 16;
    }
    return 0;
  });
  unlink(path.c_str());
}

// A process of ours that has ended but is not yet reaped is read without its
// stat record; the step that finds it ended answers ESRCH, not a refusal,
// though /proc gives its descriptor directory to root.
TEST(LinuxFileTable, AnEndedProcessOfOursIsGoneWhereverItIsFound) {
  auto check = [] {
    pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT) != 0) return 10;
    LinuxFileTable table;
    OwnerRecord owner;
    FileAnswer answer = table.owner(zombie, &owner);
    if (answer.bytes == static_cast<long>(sizeof owner) && owner.effectiveUser != getuid()) return 11;
    if (answer.bytes == 0 && answer.error != ESRCH) return 12;
    answer = table.descriptorListSize(zombie);
    if (answer.bytes <= 0 && answer.error != ESRCH) return 13;
    MappedRegionRecord region;
    if (table.mappedFile(zombie, 0, &region).error != ESRCH) return 14;
    DirectoriesRecord directories;
    if (table.directories(zombie, &directories).error != ESRCH) return 15;
    waitpid(zombie, nullptr, 0);
    return 0;
  };
  EXPECT_EQ(check(), 0);
  // As another user than root, to whom the ended process's descriptor
  // directory is closed.
  if (getuid() == 0) inChild([&] { return setresuid(65534, 65534, 65534) == 0 ? check() : 20; });
}

TEST(LinuxSandbox, UnderThePolicyLiveFilesAnswerEsrchAndClosedOnesEnoent) {
  inChild([] {
    LinuxSandbox sandbox;
    LinuxFileTable table;
    int live = open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto before = sandbox.sandboxed();
    // The answer may be missing as well as true or false. A missing one fails here too, since the
    // rest of the test needs a start known to be without the policy.
    if (!before || *before) return 1;
    if (!sandbox.applyMetadataRefusal()) return 2;
    auto after = sandbox.sandboxed();
    if (!after || !*after) return 3;
    struct stat status;
    // errno means something only after a failure, so the call's result is tested first. Success
    // and a failure with another error both fail the check.
    if (fstat(live, &status) == 0 || errno != ESRCH) return 4;
    DescriptorFileRecord record;
    FileAnswer answer = table.descriptorFile(getpid(), live, &record);
    if (answer.bytes != 0 || answer.error != ESRCH) return 5;
    // Descriptor 250 is taken to be unopened. Under the policy such a number answers ENOENT, which
    // differs from the ESRCH of the live one, so the two can still be told apart.
    answer = table.descriptorFile(getpid(), 250, &record);
    if (answer.bytes != 0 || answer.error != ENOENT) return 6;
    // A negative number answers EBADF here just as it does without the policy.
    answer = table.descriptorFile(getpid(), -1, &record);
    if (answer.bytes != 0 || answer.error != EBADF) return 7;
    // Reading and writing go on: the policy refuses metadata only.
    char byte;
    // Reading /dev/null gives end of file, so 0 is the successful result and -1 would be a
    // refusal.
    if (read(live, &byte, 1) != 0) return 8;
    return 0;
  });
}

// A filesystem may fail the status request of a file still open (ENOENT from a
// network filesystem whose server dropped it); here a filter gives statx that
// answer. Such a descriptor is uncertain, not closed: counting it as closed
// could hide the target.
TEST(LinuxFileTable, AnOpenDescriptorWhoseFileCannotBeStatedIsUncertainNotClosed) {
  inChild([] {
    int live = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int closed = dup2(live, 900);  // high: the table's own descriptors do not take it
    close(closed);
    LinuxFileTable table;
    DescriptorFileRecord record;
    // The same descriptor must read properly before the filter is loaded, so that the later
    // failure can come only from the filter.
    if (table.descriptorFile(getpid(), live, &record).bytes != static_cast<long>(sizeof record)) return 1;
    // Everything is allowed by default, and the one rule has no argument conditions, so each statx
    // call fails with ENOENT while other calls go on as before.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter || seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOENT), SCMP_SYS(statx), 0) != 0 ||
        seccomp_load(filter) != 0)
      return 2;
    // This frees the library's description of the filter. The loaded filter stays in force in the
    // kernel until the process ends.
    seccomp_release(filter);
    FileAnswer answer = table.descriptorFile(getpid(), live, &record);
    if (answer.bytes != 0 || answer.error != ENOENT) return 3;
    // The closed descriptor must still answer EBADF with statx failing, so the table needs some
    // other sign than the status request to know that it is closed.
    answer = table.descriptorFile(getpid(), closed, &record);
    if (answer.bytes != 0 || answer.error != EBADF) return 4;
    return 0;
  });
}

// A busy process closes descriptors and gets their numbers back for new files
// all the time. Caught between the two, a descriptor must read as closed or as
// the file it names now, never as an open descriptor without identity (which
// the witness would then fail to prove dead).
TEST(LinuxFileTable, ADescriptorClosedAndReopenedMeanwhileIsNeverUncertain) {
  // The identity is taken once before the fork. The child keeps reopening the same device, so this
  // one value is right for each successful answer.
  const FileIdentity devNull = [] {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    FileIdentity identity = identityOf(fd);
    close(fd);
    return identity;
  }();
  pid_t flipper = fork();
  if (flipper == 0) {
    // The child switches 901 between open and closed without pause. The number is high so that it
    // does not meet descriptors already in use.
    int fd = open("/dev/null", O_RDONLY);
    for (;;) {
      dup2(fd, 901);
      close(901);
    }
  }
  ASSERT_GT(flipper, 0);
  LinuxFileTable table;
  int identified = 0, closed = 0, other = 0;
  // The moment between close and reopen is short, so many samples are needed to hit it. No minimum
  // is asked of either count, because scheduling decides how often each state is seen.
  for (int i = 0; i < 20000; ++i) {
    DescriptorFileRecord record;
    FileAnswer answer = table.descriptorFile(flipper, 901, &record);
    if (answer.bytes == static_cast<long>(sizeof record) && record.file == devNull) {
      // Before the child's first dup2 the number is simply not open, which falls under closed and
      // is accepted too.
      ++identified;
    } else if (answer.bytes == 0 && answer.error == EBADF) {
      ++closed;
    } else {
      ++other;
    }
  }
  // The child's loop has no exit, so it has to be killed before it can be reaped.
  kill(flipper, SIGKILL);
  waitpid(flipper, nullptr, 0);
  EXPECT_EQ(other, 0) << identified << " identified, " << closed << " closed";
}

TEST(LinuxSandbox, ThePolicyReachesChildrenAndTheirDescriptorReads) {
  // The pid is taken before the fork and captured by value; getpid inside the body would name the
  // child.
  pid_t parent = getpid();
  inChild([parent] {
    LinuxSandbox sandbox;
    if (!sandbox.applyMetadataRefusal()) return 1;
    LinuxFileTable table;
    DescriptorFileRecord record;
    // Another process's live descriptor is refused too, and a gone one is ESRCH.
    if (table.descriptorFile(parent, 0, &record).error != ESRCH) return 2;
    // This child is forked after the policy is in force, so it shows whether the policy is
    // inherited.
    pid_t grandchild = fork();
    if (grandchild == 0) {
      struct stat status;
      // The result is turned round: a successful stat means that the policy was not inherited and
      // exits 1, a refused one exits 0.
      _exit(stat("/", &status) == 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(grandchild, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 3;
    return 0;
  });
}

TEST(LinuxWitnessHost, OpenTargetRefusesSymbolicLinksAnywhereInThePath) {
  std::string pattern = temporaryPattern("witness-host");
  char* folder = pattern.data();
  // mkdtemp completes the name inside pattern's buffer, and folder points into it, so pattern must
  // stay alive and unchanged to the end of the test.
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string real = std::string(folder) + "/real";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  std::string file = real + "/file";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  std::string link = std::string(folder) + "/link";
  // The link stands for a folder in the middle of the path, while the last component is a regular
  // file. A check of the last component alone would let link/file through.
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);

  LinuxWitnessHost host;
  // This first open must succeed, so the folder for temporary files must itself be reached without
  // symbolic links.
  auto fd = host.openTarget(file.c_str());
  ASSERT_TRUE(fd);
  auto status = host.statOpen(*fd);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->regularFile());
  host.closeFile(*fd);
  auto throughLink = host.openTarget((link + "/file").c_str());
  ASSERT_FALSE(throughLink);
  EXPECT_EQ(throughLink.error().sysErrno, ELOOP);

  // rmdir removes only empty folders, so the file and the link go first and the outer folder last.
  unlink(file.c_str());
  unlink(link.c_str());
  rmdir(real.c_str());
  rmdir(folder);
}

TEST(LinuxWitnessHost, SpawnGivesTheChildOnlyItsStandardInputAndNoEnvironment) {
  LinuxWitnessHost host;
  // This descriptor closes on exec under its own number, yet the script must find it open as
  // descriptor 0.
  int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int leaked = open("/dev/null", O_RDONLY);  // not closed on exec: must still not reach the child
  char sh[] = "/bin/sh", dashC[] = "-c";
  // The exit status tells which rule broke: 3 when standard input is missing, 4 when one of the
  // descriptors 1 to 9 is open, 5 when HOME or USER has a value.
  char script[] =
      "[ -e /proc/self/fd/0 ] || exit 3; for fd in 1 2 3 4 5 6 7 8 9; do [ -e /proc/self/fd/$fd ] && exit 4; "
      "done; [ -z \"$HOME$USER\" ] || exit 5; exit 0";
  char* argv[] = {sh, dashC, script, nullptr};
  pid_t child = 0;
  ASSERT_EQ(host.spawn(sh, argv, input, &child), SpawnOutcome::started);
  auto exitStatus = host.waitChild(child);
  ASSERT_TRUE(exitStatus);
  EXPECT_EQ(*exitStatus, 0);
  char missing[] = "/nonexistent/program";
  char* none[] = {missing, nullptr};
  // A program that cannot be started must be reported by spawn itself, not as the exit status of a
  // child to be waited for.
  EXPECT_EQ(host.spawn(missing, none, input, &child), SpawnOutcome::startFailed);
  close(input);
  close(leaked);
}

}  // namespace
}  // namespace proc::linux_proc
