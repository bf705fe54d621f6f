/*
 * Checks LinuxProcessControl against real processes that the tests fork, comparing its answers
 * with what the parent knows or reads another way. Child is a forked copy of the test that waits
 * on a pipe, so a test can take it step by step from running to zombie to reaped; Sleeper execs a
 * file, for the cases that turn on the executable's path. Both constructors block on a pipe until
 * set-up or exec is over, so later queries do not race with start-up. The listing test runs once
 * per children source, the others with the default one. The signal test fails, not skips, where
 * pidfds do not work.
 */
#include "platform/proc/linux/process_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc/linux/identity.h"

namespace proc::linux_proc {
namespace {

// A forked child that runs `setUp`, says so, then waits until the test lets it
// go (or kills it). Reaped on destruction.
class Child {
 public:
  explicit Child(std::function<void()> setUp = [] {}) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      setUp();
      char byte = 'r';
      if (write(ready[1], &byte, 1) != 1) _exit(70);
      if (read(release_[0], &byte, 1) < 0) _exit(70);
      // _exit skips the exit handlers and stdio buffers copied from the test process by the fork,
      // which would otherwise run or be flushed twice.
      _exit(0);
    }
    // The parent must drop its write end before reading: if the child dies in setUp, the read then
    // returns 0 and the expectation fails, where an open copy would block it forever.
    close(ready[1]);
    close(release_[0]);
    char byte;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
  }
  ~Child() {
    // Once reaped, the pid may belong to a stranger, so it must not be signalled. Otherwise the
    // kill comes first, because the child holds its own copy of the write end and closing ours
    // would not wake it.
    if (!reaped_) {
      kill(pid_, SIGKILL);
      waitStatus();
    }
    close(release_[1]);
  }
  pid_t pid() const { return pid_; }
  // Lets it end without reaping it: a zombie once this returns.
  void endAsZombie() {
    char byte = 'x';
    ASSERT_EQ(write(release_[1], &byte, 1), 1);
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child unreaped, so waitStatus can still collect it
    // later.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT), 0);
  }
  int waitStatus() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = 0;
  // The parent keeps only the write end, [1]; one byte written there ends the child.
  int release_[2] = {-1, -1};
  bool reaped_ = false;
};

// Listing order is not fixed, so both sides are sorted before comparing. A child listed twice
// still shows, as an extra element.
std::vector<pid_t> sorted(std::vector<pid_t> pids) {
  std::sort(pids.begin(), pids.end());
  return pids;
}

class ChildrenListing : public testing::TestWithParam<LinuxProcessControl::ChildrenSource> {};

TEST_P(ChildrenListing, ListsTheChildrenOfEveryThreadOnceAndStopsAtCapacity) {
  LinuxProcessControl control(GetParam());
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < 3; ++i) children.push_back(std::make_unique<Child>());
  // Children forked by a second thread start out in that thread's list. It has ended by the time
  // of the listing, so they must be found under a thread that lives on, and once each even if the
  // kernel is still moving them.
  std::thread([&] {
    for (int i = 0; i < 2; ++i) children.push_back(std::make_unique<Child>());
  }).join();
  std::vector<pid_t> expected;
  for (const auto& child : children) expected.push_back(child->pid());

  pid_t listed[16];
  auto count = control.listChildren(getpid(), listed, 16);
  ASSERT_TRUE(count);
  EXPECT_EQ(sorted({listed, listed + *count}), sorted(expected));

  // With five children and room for two, a full buffer is a success with a count of 2, not an
  // error. Which two are stored is left open.
  count = control.listChildren(getpid(), listed, 2);
  ASSERT_TRUE(count);
  ASSERT_EQ(*count, 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_NE(std::find(expected.begin(), expected.end(), listed[i]), expected.end());

  // A live process without children gives a count of 0, while a pid that does not exist is an
  // error. 999999999 lies above the highest pid Linux can assign.
  Child lonely;
  count = control.listChildren(lonely.pid(), listed, 16);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0u);
  EXPECT_EQ(control.listChildren(999999999, listed, 16).error().code, ProcErrc::gone);
}

INSTANTIATE_TEST_SUITE_P(LinuxProcessControl, ChildrenListing,
                         testing::Values(LinuxProcessControl::ChildrenSource::automatic,
                                         LinuxProcessControl::ChildrenSource::scan),
                         [](const auto& info) {
                           return info.param == LinuxProcessControl::ChildrenSource::scan ? "Scan" : "Automatic";
                         });

TEST(LinuxProcessControl, UsageCountsEveryThreadAndTheMemoryOnlyTheProcessHolds) {
  constexpr size_t anonymousBytes = 48 << 20;
  constexpr size_t sharedBytes = 16 << 20;
  constexpr double burnPerThread = 0.15;  // CPU-seconds
  Child child([&] {
    // Two threads that burn and end: their time stays with the process.
    auto burn = [&] {
      timespec used{};
      // The thread's own CPU clock is polled, not wall time, so a busy machine makes the loop last
      // longer but does not lower the CPU time used.
      do clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
      while (static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9 < burnPerThread);
    };
    std::thread first(burn), second(burn);
    first.join();
    second.join();
    void* anonymous = mmap(nullptr, anonymousBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* shared = mmap(nullptr, sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (anonymous == MAP_FAILED || shared == MAP_FAILED) _exit(70);
    // Fresh mappings have no resident pages. Writing every byte makes them count: 48 MiB as
    // anonymous memory and 16 MiB as shared memory, 64 MiB together.
    memset(anonymous, 1, anonymousBytes);
    memset(shared, 1, sharedBytes);
  });
  LinuxProcessControl control;
  auto base = control.cpuTimeBase();
  ASSERT_TRUE(base);
  EXPECT_EQ(base->numerator, 1u);
  EXPECT_EQ(base->denominator, 1u);

  auto usage = control.readUsage(child.pid());
  ASSERT_TRUE(usage);
  // Two threads of 0.15 s make at least 300,000,000 ticks, a tick being 1 ns with the 1/1 time
  // base. The upper limit of 10 s catches a wrong unit or clock.
  EXPECT_GE(usage->cpuTicks, static_cast<uint64_t>(2 * burnPerThread * 1e9));
  EXPECT_LT(usage->cpuTicks, static_cast<uint64_t>(10e9));
  EXPECT_GE(usage->footprintBytes, anonymousBytes + sharedBytes);
  // Our own shared libraries and executable pages are the page cache's, not ours.
  EXPECT_LT(usage->footprintBytes, anonymousBytes + sharedBytes + (64 << 20));

  auto status = control.readStatus(child.pid());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->pid, child.pid());
  EXPECT_EQ(status->parentPid, getpid());
  EXPECT_FALSE(status->zombie);
  auto identity = readIdentity(child.pid());
  ASSERT_TRUE(identity);
  EXPECT_EQ(status->startStamp, identity->startTicks);

  char path[4096];
  auto length = control.executablePath(child.pid(), path, sizeof path);
  ASSERT_TRUE(length);
  EXPECT_EQ(std::string(path, *length), identity->executablePath);
  // Four bytes cannot hold the path and its terminator; the call must report that and not return a
  // shortened path.
  EXPECT_EQ(control.executablePath(child.pid(), path, 4).error().code, ProcErrc::noSpace);
}

TEST(LinuxProcessControl, AZombieHasAStateButNoPathAndAReapedProcessIsGone) {
  LinuxProcessControl control;
  Child child;
  child.endAsZombie();
  auto status = control.readStatus(child.pid());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->zombie);
  char path[4096];
  // The stat record outlives the exit until the reaping, but the exe link does not, so the same
  // pid answers one call and is gone for the other.
  EXPECT_EQ(control.executablePath(child.pid(), path, sizeof path).error().code, ProcErrc::gone);

  child.waitStatus();
  EXPECT_EQ(control.readStatus(child.pid()).error().code, ProcErrc::gone);
  EXPECT_EQ(control.readUsage(child.pid()).error().code, ProcErrc::gone);
  EXPECT_EQ(control.executablePath(child.pid(), path, sizeof path).error().code, ProcErrc::gone);
  pid_t listed[4];
  EXPECT_EQ(control.listChildren(child.pid(), listed, 4).error().code, ProcErrc::gone);
}

// A process running `executable` (a copy of sleep) until it is killed; reaped
// on destruction.
class Sleeper {
 public:
  explicit Sleeper(const std::string& executable) {
    int execed[2];
    EXPECT_EQ(pipe2(execed, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      execl(executable.c_str(), executable.c_str(), "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    // With the parent's copy closed, the child's is the last write end, and O_CLOEXEC closes it
    // during the exec. Without this wait, /proc/<pid>/exe could still name the test binary.
    close(execed[1]);
    char byte;
    EXPECT_EQ(read(execed[0], &byte, 1), 0);  // end of file once the exec closed it
    close(execed[0]);
  }
  ~Sleeper() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// An update replaces a program's file while it runs; the kernel then marks the
// path with " (deleted)". The process still runs what was started from there.
TEST(LinuxProcessControl, TheExecutablePathOutlivesAReplacedOrRemovedFile) {
  std::string folder = (std::filesystem::temp_directory_path() / "process-control-XXXXXX").string();
  // mkdtemp fills in the X's inside the string itself, so the paths below must be built after it.
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string replaced = folder + "/replaced";
  const std::string removed = folder + "/removed";
  // This name ends like the kernel's mark although the file exists. readHeldLink cannot tell from
  // the text alone and falls back to the lookup through the directory, which must leave the name
  // whole.
  const std::string named = folder + "/named (deleted)";  // a file that is really called so
  for (const auto& copy : {replaced, removed, named}) std::filesystem::copy_file("/bin/sleep", copy);
  LinuxProcessControl control;
  {
    Sleeper onReplaced(replaced), onRemoved(removed), onNamed(named);
    std::filesystem::copy_file("/bin/sleep", folder + "/update");
    // The rename puts a new file under the old name while the running process keeps the old one.
    // Writing into the file in place would fail with ETXTBSY while it is being executed.
    std::filesystem::rename(folder + "/update", replaced);
    std::filesystem::remove(removed);
    struct {
      const Sleeper& sleeper;
      const std::string& path;
    } cases[] = {{onReplaced, replaced}, {onRemoved, removed}, {onNamed, named}};
    for (const auto& c : cases) {
      char path[4096];
      auto length = control.executablePath(c.sleeper.pid(), path, sizeof path);
      ASSERT_TRUE(length) << c.path;
      EXPECT_STREQ(path, c.path.c_str());
      EXPECT_EQ(*length, c.path.size());
      // The same three cases go through a hold too, since that reads the link by its own
      // descriptor and handles the suffix separately.
      auto held = control.hold(c.sleeper.pid());
      ASSERT_TRUE(held) << c.path;
      auto reading = control.readHeld(*held, path, sizeof path);
      ASSERT_TRUE(reading) << c.path;
      EXPECT_STREQ(path, c.path.c_str()) << "held";
      EXPECT_EQ(reading->pathLength, c.path.size()) << c.path;
      control.release(*held);
    }
  }
  std::filesystem::remove_all(folder);
}

TEST(LinuxProcessControl, AHoldReadsItsProcessUntilItEnds) {
  LinuxProcessControl control;
  Child child;
  auto held = control.hold(child.pid());
  ASSERT_TRUE(held);
  char path[4096], byPid[4096];
  auto reading = control.readHeld(*held, path, sizeof path);
  ASSERT_TRUE(reading);
  auto status = control.readStatus(child.pid());
  auto length = control.executablePath(child.pid(), byPid, sizeof byPid);
  ASSERT_TRUE(status && length);
  EXPECT_EQ(reading->status.startStamp, status->startStamp);
  EXPECT_EQ(reading->status.parentPid, getpid());
  EXPECT_STREQ(path, byPid);
  EXPECT_EQ(reading->pathLength, *length);
  child.endAsZombie();
  EXPECT_FALSE(control.readHeld(*held, path, sizeof path)) << "a zombie has no executable";
  child.waitStatus();
  // After the reaping, the CPU clock made from the pid is invalid; cpuNanoseconds turns that
  // EINVAL into ESRCH, which arrives here as gone. The handle stays taken until it is released.
  auto gone = control.readHeld(*held, path, sizeof path);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ProcErrc::gone);
  control.release(*held);
  EXPECT_EQ(control.hold(child.pid()).error().code, ProcErrc::gone);
}

TEST(LinuxProcessControl, SignalsOnlyTheProcessNamedByStartStampAndPath) {
  LinuxProcessControl control;
  ASSERT_TRUE(control.signalByIdentityAvailable());
  Child child;
  auto status = control.readStatus(child.pid());
  ASSERT_TRUE(status);
  char path[4096];
  ASSERT_TRUE(control.executablePath(child.pid(), path, sizeof path));

  // Each of these two calls gets one half of the identity wrong, first the stamp by one tick and
  // then the path, so each check is shown to refuse by itself.
  EXPECT_EQ(control.signalIdentified(child.pid(), status->startStamp + 1, path, SIGKILL).error().code,
            ProcErrc::gone);
  EXPECT_EQ(control.signalIdentified(child.pid(), status->startStamp, "/usr/bin/true", SIGKILL).error().code,
            ProcErrc::gone);
  EXPECT_EQ(control.signalIdentified(0, status->startStamp, path, SIGKILL).error().code, ProcErrc::invalid);
  ASSERT_TRUE(control.readStatus(child.pid()));  // untouched so far

  EXPECT_TRUE(control.signalIdentified(child.pid(), status->startStamp, path, SIGKILL));
  // The wait status tells death by SIGKILL from a normal exit. It also reaps the child, so the
  // last call finds no process under that pid.
  int waited = child.waitStatus();
  EXPECT_TRUE(WIFSIGNALED(waited));
  EXPECT_EQ(WTERMSIG(waited), SIGKILL);
  EXPECT_EQ(control.signalIdentified(child.pid(), status->startStamp, path, SIGKILL).error().code, ProcErrc::gone);
}

}  // namespace
}  // namespace proc::linux_proc
