// The scan's rules on a scripted process table: findings and their order, the
// four counters, every x reason, the retry rules and the witness self check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "core/sim/virtual_clock.h"
#include "holdfinder/holdfinder.h"
#include "holdfinder/test_support.h"
#include "platform/proc/linux/witness_host.h"
#include "platform/proc/sim/file_table.h"

// The out-of-memory case asks for a buffer no machine has; under the address
// sanitizer that must come back as null rather than abort the test program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace holdfinder {
namespace {

using proc::FileAnswer;
using proc::FileIdentity;
using proc::sim::SimDescriptor;
using proc::sim::SimProcess;
using proc::sim::SimRegion;

constexpr uid_t kUser = 1000;
constexpr FileIdentity kTarget{5, 42};
constexpr FileIdentity kOther{5, 43};

SimDescriptor onFile(int fd, FileIdentity file) {
  SimDescriptor descriptor;
  descriptor.fd = fd;
  descriptor.file = file;
  return descriptor;
}

SimDescriptor answering(int fd, int error) {
  SimDescriptor descriptor;
  descriptor.fd = fd;
  descriptor.error = error;
  return descriptor;
}

SimDescriptor listedAsOther(int fd, FileIdentity file) {
  SimDescriptor descriptor = onFile(fd, file);
  descriptor.kind = proc::DescriptorKind::other;
  return descriptor;
}

SimDescriptor readAsOther(int fd, FileIdentity file) {
  SimDescriptor descriptor = onFile(fd, file);
  descriptor.vnode = false;
  return descriptor;
}

SimDescriptor shortRecord(int fd, long bytes) {
  SimDescriptor descriptor;
  descriptor.fd = fd;
  descriptor.shortBytes = bytes;
  return descriptor;
}

class HoldfinderSimScan : public ::testing::Test {
 public:
  proc::sim::SimFileTable table;
  proc::sim::SimSandbox sandbox{table};
  // Real: the self check opens /dev/null and asks the table about it.
  proc::linux_proc::LinuxWitnessHost host;
  core::sim::VirtualClock clock;
  Platform platform{table, sandbox, host, clock};
  testing::CapturedReport out, err;

  int scan(bool directory) {
    return testing::runWords({"holdfinder", directory ? "directory" : "file", "5", "42"}, platform, out, err);
  }

  SimProcess& process(pid_t pid) { return table.addProcess(pid, kUser); }

  // The calling process, whose /dev/null descriptor the self check reads.
  void addSelf() { process(getpid()).unlistedDescriptorsLive = true; }
};

TEST_F(HoldfinderSimScan, DirectoryFindingsComeGroupedPerProcessInTheirOrder) {
  SimProcess& a = process(10);
  a.current = kTarget;
  a.root = kTarget;
  a.descriptors = {onFile(3, kTarget),
                   onFile(4, kOther),
                   listedAsOther(5, kTarget),
                   readAsOther(6, kTarget),
                   onFile(7, kTarget)};
  a.regions = {{0, 4096, kTarget}};
  process(11).current = kTarget;
  process(12).root = kTarget;

  EXPECT_EQ(scan(true), 0);
  EXPECT_EQ(out.text, "c 10\nr 10\nh 10 3\nh 10 7\nc 11\nr 12\nend 3 0 0 0\n");
  EXPECT_EQ(table.mappedFileCalls, 0) << "a directory target skips the region walk";
}

// Threads with tables or directories of their own: their holdings come under
// the process's pid in the process's line order, a number that two tables
// hold on the target is one line, and a thread that ends meanwhile is gone
// while the process goes on.
TEST_F(HoldfinderSimScan, SeparateThreadsAddTheirHoldingsToTheProcessOnce) {
  SimProcess& a = process(10);
  a.descriptors = {onFile(3, kTarget), onFile(4, kOther)};
  a.regions = {{0, 4096, kTarget}};
  a.separateTasks = {{101, true, false}, {102, false, true}, {103, true, true}, {104, true, false}};
  SimProcess& copied = process(101);
  copied.listed = false;
  copied.descriptors = {onFile(3, kTarget), onFile(5, kTarget), answering(6, ENOENT)};
  SimProcess& elsewhere = process(102);
  elsewhere.listed = false;
  elsewhere.current = kTarget;
  SimProcess& both = process(103);
  both.listed = false;
  both.root = kTarget;
  both.descriptors = {onFile(5, kTarget), onFile(7, kTarget)};
  SimProcess& ended = process(104);
  ended.listed = false;
  ended.alive = false;  // since it was found

  addSelf();
  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(out.text, "h 10 3\nh 10 5\nh 10 7\nm 10\nend 2 0 0 2\n") << "the uncertain 6 of 101 proved dead";
  out.text.clear();
  table.policyInForce = false;
  sandbox.state = 0;
  EXPECT_EQ(scan(true), 0);
  EXPECT_EQ(out.text, "c 10\nr 10\nh 10 3\nh 10 5\nh 10 7\nend 2 0 0 2\n");
}

TEST_F(HoldfinderSimScan, AFileMappedSeveralTimesGivesOneMLineAfterTheDescriptors) {
  SimProcess& a = process(10);
  a.current = kTarget;  // a file target never gives c or r
  a.root = kTarget;
  a.descriptors = {onFile(9, kTarget)};
  a.regions = {{0x1000, 0x1000, kOther}, {0x2000, 0x1000, kTarget}, {0x3000, 0x1000, kTarget},
               {0x5000, 0x1000, kTarget}};
  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(out.text, "h 10 9\nm 10\nend 1 0 0 0\n");
  EXPECT_EQ(table.mappedFileCalls, 2) << "the walk stops at the first match";
}

TEST_F(HoldfinderSimScan, NothingHoldingTheTargetPrintsOnlyTheEndLine) {
  process(10).descriptors = {onFile(0, kOther)};
  process(11).regions = {{0, 4096, kOther}};
  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(out.text, "end 2 0 0 0\n");
  EXPECT_EQ(err.text, "");
}

TEST_F(HoldfinderSimScan, CountersTellOtherUsersVanishedAndProtectedItems) {
  SimProcess& stranger = table.addProcess(20, kUser + 1);
  stranger.descriptors = {onFile(3, kTarget)};  // not examined
  process(21).alive = false;                              // ended before it was read
  SimProcess& mixed = process(22);
  mixed.descriptors = {answering(1, EPERM),
                       answering(2, EBADF),  // closed meanwhile
                       onFile(3, kTarget)};
  mixed.regions = {{0, 4096, {0, 0}}, {4096, 4096, kTarget}};
  SimProcess& endsDuringDescriptors = process(23);
  endsDuringDescriptors.descriptors = {answering(1, ESRCH), onFile(2, kTarget)};
  process(24);  // no address space, like a kernel thread

  EXPECT_EQ(scan(false), 0);
  // processes, other_user, protected_items (EPERM descriptor, region without
  // identity), gone (pid 21, fd 2 of 22, pid 23).
  EXPECT_EQ(out.text, "h 22 3\nm 22\nend 5 1 2 3\n");
}

TEST_F(HoldfinderSimScan, ProcessesThatEndAtAnyStepCountOnceAsGone) {
  for (bool directory : {true, false}) {
    table.processes.clear();
    out.text.clear();
    process(30).ownerScript = {{0, ESRCH}};
    process(31).directoriesScript = {{0, ESRCH}};
    process(32).descriptorListSizeScript = {{0, ESRCH}};
    process(33).listDescriptorsScript = {{-1, ESRCH}};
    process(34).mappedFileScript = {{0, ESRCH}};
    EXPECT_EQ(scan(directory), 0);
    // A directory target reads directories (31) but walks no regions (34); a
    // file target the other way round: four of five end either way.
    EXPECT_EQ(out.text, "end 5 0 0 4\n") << directory;
  }
}

// The system refusing a whole part of a process of the caller's user (its
// directories, descriptor list or mappings) is counted and the scan goes on.
TEST_F(HoldfinderSimScan, RefusedPartsOfAProcessAreProtectedAndTheScanGoesOn) {
  SimProcess& refusedDirectories = process(40);
  refusedDirectories.directoriesScript = {{0, EPERM}};
  refusedDirectories.descriptors = {onFile(4, kTarget)};
  SimProcess& refusedList = process(41);
  refusedList.listDescriptorsScript = {{0, EPERM}};
  refusedList.current = kTarget;
  process(42).descriptorListSizeScript = {{0, EPERM}};
  EXPECT_EQ(scan(true), 0);
  EXPECT_EQ(out.text, "h 40 4\nc 41\nend 3 0 3 0\n");

  out.text.clear();
  SimProcess& refusedMaps = process(43);
  refusedMaps.mappedFileScript = {{0, EPERM}};
  refusedMaps.descriptors = {onFile(1, kTarget)};
  refusedMaps.regions = {{0, 4096, kTarget}};
  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(out.text, "h 40 4\nh 43 1\nend 4 0 1 0\n");
}

TEST_F(HoldfinderSimScan, ListsThatOutgrowTheirBufferOnceAreReadAgain) {
  process(10).descriptors = {onFile(3, kTarget)};
  table.processes[0].descriptorListFills = 1;
  table.pidListFills = 1;
  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(out.text, "h 10 3\nend 1 0 0 0\n");
  EXPECT_EQ(table.listPidsCalls, 2);
}

TEST_F(HoldfinderSimScan, RegionWalkRetriesAtAddressZeroFiveTimesTwoMillisecondsApart) {
  SimProcess& a = process(10);
  a.mappedFileScript = {{0, EINVAL}, {0, EINVAL}, {0, EINVAL}, {0, EINVAL}, {0, EINVAL}};
  a.regions = {{0, 4096, kTarget}};
  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(out.text, "m 10\nend 1 0 0 0\n");
  EXPECT_EQ(clock.sleepsNanoseconds(), std::vector<int64_t>(5, 2'000'000));
}

TEST_F(HoldfinderSimScan, OneInvalidAnswerLaterIsRetriedAndTwoInARowEndTheWalk) {
  SimProcess& a = process(10);
  // A success between two single EINVAL answers resets the count.
  a.regions = {{0, 4096, kOther}, {8192, 4096, kOther, 1}, {16384, 4096, kTarget, 1}};
  SimProcess& b = process(11);
  b.regions = {{0, 4096, kOther}};  // then EINVAL for ever
  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(out.text, "m 10\nend 2 0 0 0\n");
  EXPECT_EQ(table.mappedFileCalls, 5 + 3);
}

struct FailureCase {
  const char* reason;
  std::function<void(proc::sim::SimFileTable&)> arrange;
  bool directory = false;
};

TEST_F(HoldfinderSimScan, EveryFailureEndsWithItsReasonAndStatus2) {
  const std::vector<FailureCase> cases = {
      {"process list unreadable", [](auto& t) { t.pidListSizeScript = {{0, EIO}}; }},
      {"process list unreadable", [](auto& t) { t.pidListSizeScript = {{-1, 0}}; }},
      {"process list unreadable", [](auto& t) { t.listPidsScript = {{0, 0}}; }},
      {"process list unreadable", [](auto& t) { t.listPidsScript = {{6, 0}}; }},
      {"process list unreadable", [](auto& t) { t.addProcess(-5, kUser); }},
      {"process list does not fit", [](auto& t) { t.pidListFills = 2; }},
      {"out of memory", [](auto& t) { t.pidListSizeScript = {{1L << 46, 0}}; }},
      {"owner unreadable", [](auto& t) { t.addProcess(9, kUser).ownerScript = {{10, 0}}; }},
      {"owner unreadable", [](auto& t) { t.addProcess(9, kUser).ownerScript = {{0, EPERM}}; }},
      {"working folder unreadable", [](auto& t) { t.addProcess(9, kUser).directoriesScript = {{100, 0}}; }, true},
      {"working folder unreadable", [](auto& t) { t.addProcess(9, kUser).directoriesScript = {{0, EIO}}; }, true},
      {"working folder without identity", [](auto& t) { t.addProcess(9, kUser).current = {0, 5}; }, true},
      {"working folder without identity", [](auto& t) { t.addProcess(9, kUser).current = {5, 0}; }, true},
      {"root half known", [](auto& t) { t.addProcess(9, kUser).root = {3, 0}; }, true},
      {"descriptor list unreadable", [](auto& t) { t.addProcess(9, kUser).descriptorListSizeScript = {{0, 0}}; }},
      {"descriptor list unreadable", [](auto& t) { t.addProcess(9, kUser).listDescriptorsScript = {{-1, 0}}; }},
      {"descriptor list unreadable", [](auto& t) { t.addProcess(9, kUser).listDescriptorsScript = {{0, EIO}}; }},
      {"descriptor list unreadable", [](auto& t) { t.addProcess(9, kUser).listDescriptorsScript = {{12, 0}}; }},
      {"descriptor list does not fit", [](auto& t) { t.addProcess(9, kUser).descriptorListFills = 2; }},
      // Which threads hold tables of their own cannot be settled.
      {"descriptor list unreadable", [](auto& t) { t.addProcess(9, kUser).separateTasksScript = {{0, ENOSYS}}; }},
      {"descriptor list unreadable", [](auto& t) { t.addProcess(9, kUser).separateTasksScript = {{5, 0}}; }},
      {"descriptor list does not fit",
       [](auto& t) {
         t.addProcess(9, kUser).separateTasks = std::vector<proc::SeparateTask>(64, proc::SeparateTask{90, true});
       }},
      {"descriptor without identity",
       [](auto& t) { t.addProcess(9, kUser).descriptors = {onFile(3, {0, 8})}; }},
      {"descriptor unreadable", [](auto& t) { t.addProcess(9, kUser).descriptors = {shortRecord(3, 4)}; }},
      {"descriptor unreadable", [](auto& t) { t.addProcess(9, kUser).descriptors = {answering(3, EIO)}; }},
      {"too many unreadable descriptors",
       [](auto& t) {
         SimProcess& many = t.addProcess(9, kUser);
         for (int fd = 0; fd < 257; ++fd) many.descriptors.push_back(answering(fd, ENOENT));
       }},
      {"first mapped file unreadable",
       [](auto& t) { t.addProcess(9, kUser).mappedFileScript = std::deque<FileAnswer>(6, FileAnswer{0, EINVAL}); }},
      {"mapped file half known", [](auto& t) { t.addProcess(9, kUser).regions = {{0, 4096, {0, 7}}}; }},
      {"mapped files do not advance", [](auto& t) { t.addProcess(9, kUser).regions = {{0, 0, kOther}}; }},
      {"mapped files do not advance",
       [](auto& t) { t.addProcess(9, kUser).regions = {{0, 4096, kOther}, {4096, 0, kOther}}; }},
      {"mapped files do not end", [](auto& t) { t.addProcess(9, kUser).endlessRegions = true; }},
      {"mapped files unreadable", [](auto& t) { t.addProcess(9, kUser).mappedFileScript = {{0, EIO}}; }},
      {"mapped files unreadable", [](auto& t) { t.addProcess(9, kUser).mappedFileScript = {{8, 0}}; }},
  };
  for (const FailureCase& c : cases) {
    proc::sim::SimFileTable fresh;
    proc::sim::SimSandbox freshSandbox{fresh};
    Platform freshPlatform{fresh, freshSandbox, host, clock};
    // A holder before the failing process: its finding stays printed.
    SimProcess& first = fresh.addProcess(8, kUser);
    first.current = kTarget;
    first.descriptors = {onFile(1, kTarget)};
    c.arrange(fresh);
    testing::CapturedReport output, errors;
    int status =
        testing::runWords({"holdfinder", c.directory ? "directory" : "file", "5", "42"}, freshPlatform, output, errors);
    EXPECT_EQ(status, 2) << c.reason;
    const std::string last = "x " + std::string(c.reason) + "\n";
    ASSERT_GE(output.text.size(), last.size()) << c.reason;
    EXPECT_EQ(output.text.substr(output.text.size() - last.size()), last) << c.reason << ": " << output.text;
    EXPECT_EQ(output.text.find("end "), std::string::npos) << c.reason;
    EXPECT_EQ(freshSandbox.queries, 0) << c.reason;
  }
}

TEST_F(HoldfinderSimScan, ScanWithoutUncertainDescriptorsNeverConsultsTheSandbox) {
  process(10).descriptors = {onFile(3, kTarget)};
  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(sandbox.queries, 0);
  EXPECT_EQ(sandbox.applies, 0);
}

TEST_F(HoldfinderSimScan, SelfCheckProves256UncertainDescriptorsDeadAndCountsThemGone) {
  addSelf();
  SimProcess& a = process(10);
  for (int fd = 0; fd < 200; ++fd) a.descriptors.push_back(answering(fd, ENOENT));
  SimProcess& b = process(11);
  for (int fd = 0; fd < 56; ++fd) b.descriptors.push_back(answering(fd, ENOENT));
  b.descriptors.push_back(onFile(60, kTarget));

  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(out.text, "h 11 60\nend 3 0 0 256\n");
  EXPECT_EQ(sandbox.queries, 1);
  EXPECT_EQ(sandbox.applies, 1);
  EXPECT_TRUE(table.policyInForce);
}

TEST_F(HoldfinderSimScan, SelfCheckFailuresEachHaveTheirReason) {
  struct Case {
    const char* reason;
    std::function<void(HoldfinderSimScan&)> arrange;
  };
  const std::vector<Case> cases = {
      {"witness context unavailable", [](HoldfinderSimScan& s) { s.sandbox.state = -1; }},
      // /dev/null cannot be identified: nothing known about the own process.
      {"witness control unavailable", [](HoldfinderSimScan& s) { s.table.processes.erase(s.table.processes.begin()); }},
      {"witness unavailable", [](HoldfinderSimScan& s) { s.sandbox.applyWorks = false; }},
      {"witness unavailable", [](HoldfinderSimScan& s) { s.sandbox.applyTakesEffect = false; }},
      // The process ended before the proof: descriptor -1 answers ESRCH.
      {"descriptor unreadable", [](HoldfinderSimScan& s) { s.table.processes.back().endsWhenPolicyApplied = true; }},
  };
  for (const Case& c : cases) {
    table.processes.clear();
    table.policyInForce = false;
    sandbox.state = 0;
    sandbox.applyWorks = sandbox.applyTakesEffect = true;
    out.text.clear();
    addSelf();
    process(10).descriptors = {answering(4, ENOENT)};
    c.arrange(*this);
    EXPECT_EQ(scan(false), 2) << c.reason;
    EXPECT_EQ(out.text, "x " + std::string(c.reason) + "\n");
  }
}

TEST_F(HoldfinderSimScan, AReportThatCannotBeWrittenIsStatus2) {
  out.failWrites = true;
  EXPECT_EQ(scan(false), 2);
}

}  // namespace
}  // namespace holdfinder
