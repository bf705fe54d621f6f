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

// Owner of the simulated processes unless a test says otherwise; the scan skips processes whose
// effective user differs from the caller's.
constexpr uid_t userId = 1000;
// The same numbers as the words "5" and "42" that scan() passes, so both have to change together.
constexpr FileIdentity targetFile{5, 42};
// Shares the target's device, so a comparison that ignored the inode would show up as a false
// finding.
constexpr FileIdentity otherFile{5, 43};

SimDescriptor onFile(int fd, FileIdentity file) {
  SimDescriptor descriptor;
  descriptor.fd = fd;
  descriptor.file = file;
  return descriptor;
}

// A descriptor that is listed but gives this errno when its file is asked for.
SimDescriptor answering(int fd, int error) {
  SimDescriptor descriptor;
  descriptor.fd = fd;
  descriptor.error = error;
  return descriptor;
}

// The list itself says this is no file, so the scan must skip it without printing, even though its
// identity is the target's.
SimDescriptor listedAsOther(int fd, FileIdentity file) {
  SimDescriptor descriptor = onFile(fd, file);
  descriptor.kind = proc::DescriptorKind::other;
  return descriptor;
}

// Listed as a file, but the record then says otherwise, as when the number was reused between the
// two calls.
SimDescriptor readAsOther(int fd, FileIdentity file) {
  SimDescriptor descriptor = onFile(fd, file);
  descriptor.vnode = false;
  return descriptor;
}

// A record of the wrong length, which the scan must refuse rather than read in part.
SimDescriptor shortRecord(int fd, long bytes) {
  SimDescriptor descriptor;
  descriptor.fd = fd;
  descriptor.shortBytes = bytes;
  return descriptor;
}

// A scripted table, sandbox and clock around the whole program, run through its command words. The
// platform is built from the members above it, so it has to stay declared after them.
class HoldfinderSimScan : public ::testing::Test {
 public:
  proc::sim::SimFileTable table;
  proc::sim::SimSandbox sandbox{table};
  // Real: the self check opens /dev/null and asks the table about it.
  proc::linux_proc::LinuxWitnessHost host;
  core::sim::VirtualClock clock;
  Platform platform{table, sandbox, host, clock};
  testing::CapturedReport out, err;

  // A test that scans twice clears out.text in between, so that the second comparison sees only
  // the second report.
  int scan(bool directory) {
    return testing::runWords({"holdfinder", directory ? "directory" : "file", "5", "42"}, platform, out, err);
  }

  SimProcess& process(pid_t pid) { return table.addProcess(pid, userId); }

  // The calling process, whose /dev/null descriptor the self check reads.
  void addSelf() { process(getpid()).unlistedDescriptorsLive = true; }
};

TEST_F(HoldfinderSimScan, DirectoryFindingsComeGroupedPerProcessInTheirOrder) {
  SimProcess& a = process(10);
  a.current = targetFile;
  a.root = targetFile;
  // Only 3 and 7 may be printed: 4 is another file, 5 is dropped by its listed kind and 6 by its
  // record.
  a.descriptors = {onFile(3, targetFile),
                   onFile(4, otherFile),
                   listedAsOther(5, targetFile),
                   readAsOther(6, targetFile),
                   onFile(7, targetFile)};
  a.regions = {{0, 4096, targetFile}};
  process(11).current = targetFile;
  process(12).root = targetFile;

  EXPECT_EQ(scan(true), 0);
  // The end line gives processes, other users, protected items and gone, in that order.
  EXPECT_EQ(out.text, "c 10\nr 10\nh 10 3\nh 10 7\nc 11\nr 12\nend 3 0 0 0\n");
  EXPECT_EQ(table.mappedFileCalls, 0) << "a directory target skips the region walk";
}

// Threads with tables or directories of their own: their holdings come under
// the process's pid in the process's line order, a number that two tables
// hold on the target is one line, and a thread that ends meanwhile is gone
// while the process goes on.
TEST_F(HoldfinderSimScan, SeparateThreadsAddTheirHoldingsToTheProcessOnce) {
  SimProcess& a = process(10);
  a.descriptors = {onFile(3, targetFile), onFile(4, otherFile)};
  a.regions = {{0, 4096, targetFile}};
  // The two flags say whether the thread has its own descriptors and its own directories: 101 only
  // the first, 102 only the second, 103 both.
  a.separateTasks = {{101, true, false}, {102, false, true}, {103, true, true}, {104, true, false}};
  SimProcess& copied = process(101);
  // Threads are kept out of the pid list, so they are reached only through process 10 and do not
  // raise the process count.
  copied.listed = false;
  // 3 is already held by the main table and gives no second line, 5 is new, and 6 goes to the
  // uncertain table under id 101.
  copied.descriptors = {onFile(3, targetFile), onFile(5, targetFile), answering(6, ENOENT)};
  SimProcess& elsewhere = process(102);
  elsewhere.listed = false;
  elsewhere.current = targetFile;
  SimProcess& both = process(103);
  both.listed = false;
  both.root = targetFile;
  // 5 was printed for thread 101 already, so only 7 adds a line. This shows that threads are
  // compared with each other and not just with the main table.
  both.descriptors = {onFile(5, targetFile), onFile(7, targetFile)};
  SimProcess& ended = process(104);
  ended.listed = false;
  ended.alive = false;  // since it was found

  // Needed because descriptor 6 of thread 101 sets off the self check. It also makes the process
  // count 2.
  addSelf();
  EXPECT_EQ(scan(false), 0);
  // The two gone are thread 104 and descriptor 6 of thread 101.
  EXPECT_EQ(out.text, "h 10 3\nh 10 5\nh 10 7\nm 10\nend 2 0 0 2\n") << "the uncertain 6 of 101 proved dead";
  out.text.clear();
  // The first scan's self check left the policy in force, so it is taken back before the second
  // scan starts.
  table.policyInForce = false;
  sandbox.state = 0;
  EXPECT_EQ(scan(true), 0);
  // The c comes from thread 102 and the r from thread 103, as the main thread holds neither. There
  // is no m line, because a directory target skips the mappings.
  EXPECT_EQ(out.text, "c 10\nr 10\nh 10 3\nh 10 5\nh 10 7\nend 2 0 0 2\n");
}

TEST_F(HoldfinderSimScan, AFileMappedSeveralTimesGivesOneMLineAfterTheDescriptors) {
  SimProcess& a = process(10);
  a.current = targetFile;  // a file target never gives c or r
  a.root = targetFile;
  a.descriptors = {onFile(9, targetFile)};
  a.regions = {{0x1000, 0x1000, otherFile}, {0x2000, 0x1000, targetFile}, {0x3000, 0x1000, targetFile},
               {0x5000, 0x1000, targetFile}};
  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(out.text, "h 10 9\nm 10\nend 1 0 0 0\n");
  // The first call returns the other file's region and the second the target's at 0x2000; the two
  // later regions are not asked for.
  EXPECT_EQ(table.mappedFileCalls, 2) << "the walk stops at the first match";
}

TEST_F(HoldfinderSimScan, NothingHoldingTheTargetPrintsOnlyTheEndLine) {
  process(10).descriptors = {onFile(0, otherFile)};
  process(11).regions = {{0, 4096, otherFile}};
  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(out.text, "end 2 0 0 0\n");
  EXPECT_EQ(err.text, "");
}

TEST_F(HoldfinderSimScan, CountersTellOtherUsersVanishedAndProtectedItems) {
  // Holds the target, yet must give no h line, only a count under other_user.
  SimProcess& stranger = table.addProcess(20, userId + 1);
  stranger.descriptors = {onFile(3, targetFile)};  // not examined
  process(21).alive = false;                              // ended before it was read
  SimProcess& mixed = process(22);
  mixed.descriptors = {answering(1, EPERM),
                       answering(2, EBADF),  // closed meanwhile
                       onFile(3, targetFile)};
  // The region without identity counts as protected and must not keep the walk from reaching the
  // target behind it.
  mixed.regions = {{0, 4096, {0, 0}}, {4096, 4096, targetFile}};
  SimProcess& endsDuringDescriptors = process(23);
  // The process ends at its first descriptor, so the target on 2 must not be printed, and it
  // counts as gone once.
  endsDuringDescriptors.descriptors = {answering(1, ESRCH), onFile(2, targetFile)};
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
    // Each of the five processes ends one call later than the one before: owner, directories, list
    // size, list, mappings.
    process(30).ownerScript = {{0, ESRCH}};
    process(31).directoriesScript = {{0, ESRCH}};
    process(32).descriptorListSizeScript = {{0, ESRCH}};
    // Here the failed call gives -1 bytes and elsewhere 0; the scan has to treat both as nothing
    // returned.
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
  refusedDirectories.descriptors = {onFile(4, targetFile)};
  SimProcess& refusedList = process(41);
  refusedList.listDescriptorsScript = {{0, EPERM}};
  refusedList.current = targetFile;
  process(42).descriptorListSizeScript = {{0, EPERM}};
  EXPECT_EQ(scan(true), 0);
  // Each refusal costs one protected item and only its own part: 40 still shows its descriptor and
  // 41 its working folder.
  EXPECT_EQ(out.text, "h 40 4\nc 41\nend 3 0 3 0\n");

  out.text.clear();
  SimProcess& refusedMaps = process(43);
  refusedMaps.mappedFileScript = {{0, EPERM}};
  refusedMaps.descriptors = {onFile(1, targetFile)};
  refusedMaps.regions = {{0, 4096, targetFile}};
  EXPECT_EQ(scan(false), 0);
  // The only protected item is the refused mappings of 43, which also hide its target region. A
  // file target does not read the directories of 40, and the single scripted refusals of 41 and 42
  // were used up by the first scan.
  EXPECT_EQ(out.text, "h 40 4\nh 43 1\nend 4 0 1 0\n");
}

TEST_F(HoldfinderSimScan, ListsThatOutgrowTheirBufferOnceAreReadAgain) {
  process(10).descriptors = {onFile(3, targetFile)};
  // The first read fills its buffer exactly, which the scan takes as cut off, and the doubled
  // buffer then holds the list.
  table.processes[0].descriptorListFills = 1;
  table.pidListFills = 1;
  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(out.text, "h 10 3\nend 1 0 0 0\n");
  EXPECT_EQ(table.listPidsCalls, 2);
}

TEST_F(HoldfinderSimScan, RegionWalkRetriesAtAddressZeroFiveTimesTwoMillisecondsApart) {
  SimProcess& a = process(10);
  // Five refusals are the most that still succeed: the sixth call reads the region, while a sixth
  // EINVAL would end the scan.
  a.mappedFileScript = {{0, EINVAL}, {0, EINVAL}, {0, EINVAL}, {0, EINVAL}, {0, EINVAL}};
  a.regions = {{0, 4096, targetFile}};
  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(out.text, "m 10\nend 1 0 0 0\n");
  // The parentheses make five elements of 2 ms; braces would make a vector of the two numbers.
  EXPECT_EQ(clock.sleepsNanoseconds(), std::vector<int64_t>(5, 2'000'000));
}

TEST_F(HoldfinderSimScan, OneInvalidAnswerLaterIsRetriedAndTwoInARowEndTheWalk) {
  SimProcess& a = process(10);
  // A success between two single EINVAL answers resets the count.
  a.regions = {{0, 4096, otherFile}, {8192, 4096, otherFile, 1}, {16384, 4096, targetFile, 1}};
  SimProcess& b = process(11);
  b.regions = {{0, 4096, otherFile}};  // then EINVAL for ever
  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(out.text, "m 10\nend 2 0 0 0\n");
  // Process 10 takes five calls: a region, EINVAL, a region, EINVAL, the target. Process 11 takes
  // three: its region and then two EINVAL in a row.
  EXPECT_EQ(table.mappedFileCalls, 5 + 3);
}

struct FailureCase {
  const char* reason;
  std::function<void(proc::sim::SimFileTable&)> arrange;
  // Directory records are read only for a directory target, so the cases about working folders and
  // roots have to set this.
  bool directory = false;
  const char* setup = "";  // tells apart the cases that share a reason
};

TEST_F(HoldfinderSimScan, EveryFailureEndsWithItsReasonAndStatus2) {
  const std::vector<FailureCase> cases = {
      {"process list unreadable", [](auto& t) { t.pidListSizeScript = {{0, EIO}}; }, false, "size query fails"},
      {"process list unreadable", [](auto& t) { t.pidListSizeScript = {{-1, 0}}; }, false, "negative size"},
      {"process list unreadable", [](auto& t) { t.listPidsScript = {{0, 0}}; }, false, "empty list"},
      {"process list unreadable", [](auto& t) { t.listPidsScript = {{6, 0}}; }, false, "list of part of a pid"},
      {"process list unreadable", [](auto& t) { t.addProcess(-5, userId); }, false, "negative pid listed"},
      {"process list does not fit", [](auto& t) { t.pidListFills = 2; }},
      {"out of memory", [](auto& t) { t.pidListSizeScript = {{1L << 46, 0}}; }},
      {"owner unreadable", [](auto& t) { t.addProcess(9, userId).ownerScript = {{10, 0}}; }},
      {"owner unreadable", [](auto& t) { t.addProcess(9, userId).ownerScript = {{0, EPERM}}; }},
      {"working folder unreadable", [](auto& t) { t.addProcess(9, userId).directoriesScript = {{100, 0}}; }, true},
      {"working folder unreadable", [](auto& t) { t.addProcess(9, userId).directoriesScript = {{0, EIO}}; }, true},
      {"working folder without identity", [](auto& t) { t.addProcess(9, userId).current = {0, 5}; }, true},
      {"working folder without identity", [](auto& t) { t.addProcess(9, userId).current = {5, 0}; }, true},
      {"root half known", [](auto& t) { t.addProcess(9, userId).root = {3, 0}; }, true},
      {"descriptor list unreadable", [](auto& t) { t.addProcess(9, userId).descriptorListSizeScript = {{0, 0}}; }},
      {"descriptor list unreadable", [](auto& t) { t.addProcess(9, userId).listDescriptorsScript = {{-1, 0}}; }},
      {"descriptor list unreadable", [](auto& t) { t.addProcess(9, userId).listDescriptorsScript = {{0, EIO}}; }},
      {"descriptor list unreadable", [](auto& t) { t.addProcess(9, userId).listDescriptorsScript = {{12, 0}}; }},
      {"descriptor list does not fit", [](auto& t) { t.addProcess(9, userId).descriptorListFills = 2; }},
      // Which threads hold tables of their own cannot be settled.
      {"descriptor list unreadable", [](auto& t) { t.addProcess(9, userId).separateTasksScript = {{0, ENOSYS}}; }},
      {"descriptor list unreadable", [](auto& t) { t.addProcess(9, userId).separateTasksScript = {{5, 0}}; }},
      {"descriptor list does not fit",
       [](auto& t) {
         // Exactly as many threads as the scan's table has room for, which it cannot tell from a
         // longer list that was cut off.
         t.addProcess(9, userId).separateTasks = std::vector<proc::SeparateTask>(64, proc::SeparateTask{90, true});
       }},
      {"descriptor without identity",
       [](auto& t) { t.addProcess(9, userId).descriptors = {onFile(3, {0, 8})}; }},
      {"descriptor unreadable", [](auto& t) { t.addProcess(9, userId).descriptors = {shortRecord(3, 4)}; }},
      {"descriptor unreadable", [](auto& t) { t.addProcess(9, userId).descriptors = {answering(3, EIO)}; }},
      {"too many unreadable descriptors",
       [](auto& t) {
         // One more than the uncertain table holds, so the last descriptor, 256, is the one that
         // fails.
         SimProcess& many = t.addProcess(9, userId);
         for (int fd = 0; fd < 257; ++fd) many.descriptors.push_back(answering(fd, ENOENT));
       }},
      {"first mapped file unreadable",
       [](auto& t) { t.addProcess(9, userId).mappedFileScript = std::deque<FileAnswer>(6, FileAnswer{0, EINVAL}); }},
      {"mapped file half known", [](auto& t) { t.addProcess(9, userId).regions = {{0, 4096, {0, 7}}}; }},
      {"mapped files do not advance", [](auto& t) { t.addProcess(9, userId).regions = {{0, 0, otherFile}}; }},
      {"mapped files do not advance",
       [](auto& t) { t.addProcess(9, userId).regions = {{0, 4096, otherFile}, {4096, 0, otherFile}}; }},
      {"mapped files do not end", [](auto& t) { t.addProcess(9, userId).endlessRegions = true; }},
      {"mapped files unreadable", [](auto& t) { t.addProcess(9, userId).mappedFileScript = {{0, EIO}}; }},
      {"mapped files unreadable", [](auto& t) { t.addProcess(9, userId).mappedFileScript = {{8, 0}}; }},
  };
  for (const FailureCase& c : cases) {
    // A new table and sandbox for each case, so that leftover scripts and query counts cannot
    // reach the next one.
    proc::sim::SimFileTable fresh;
    proc::sim::SimSandbox freshSandbox{fresh};
    Platform freshPlatform{fresh, freshSandbox, host, clock};
    // A holder before the failing process: its finding stays printed.
    SimProcess& first = fresh.addProcess(8, userId);
    first.current = targetFile;
    first.descriptors = {onFile(1, targetFile)};
    c.arrange(fresh);
    const std::string name = *c.setup ? std::string(c.reason) + " (" + c.setup + ")" : std::string(c.reason);
    testing::CapturedReport output, errors;
    int status =
        testing::runWords({"holdfinder", c.directory ? "directory" : "file", "5", "42"}, freshPlatform, output, errors);
    EXPECT_EQ(status, 2) << name;
    // Only the end of the output is compared, because what comes before depends on the case: a pid
    // list that cannot be read stops the scan before process 8 is looked at.
    const std::string last = "x " + std::string(c.reason) + "\n";
    // Stops the test when the output is too short; otherwise the subtraction below would wrap and
    // substr would throw.
    ASSERT_GE(output.text.size(), last.size()) << name;
    EXPECT_EQ(output.text.substr(output.text.size() - last.size()), last) << name << ": " << output.text;
    EXPECT_EQ(output.text.find("end "), std::string::npos) << name;
    // A scan that failed must end without starting the self check, even when uncertain descriptors
    // were gathered, as in the case with 257 of them.
    EXPECT_EQ(freshSandbox.queries, 0) << name;
  }
}

TEST_F(HoldfinderSimScan, ScanWithoutUncertainDescriptorsNeverConsultsTheSandbox) {
  process(10).descriptors = {onFile(3, targetFile)};
  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(sandbox.queries, 0);
  EXPECT_EQ(sandbox.applies, 0);
}

TEST_F(HoldfinderSimScan, SelfCheckProves256UncertainDescriptorsDeadAndCountsThemGone) {
  addSelf();
  SimProcess& a = process(10);
  // 200 here and 56 in the next process fill the uncertain table to its 256 entries exactly, which
  // also shows that it is shared by the whole scan.
  for (int fd = 0; fd < 200; ++fd) a.descriptors.push_back(answering(fd, ENOENT));
  SimProcess& b = process(11);
  for (int fd = 0; fd < 56; ++fd) b.descriptors.push_back(answering(fd, ENOENT));
  // Comes after the table is full, to show that a full table alone does not stop the scan.
  b.descriptors.push_back(onFile(60, targetFile));

  EXPECT_EQ(scan(false), 0);
  EXPECT_EQ(out.text, "h 11 60\nend 3 0 0 256\n");
  // One query and one application serve all 256 descriptors.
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
    // Undoes what an earlier case changed in the shared table and sandbox, so that each case
    // starts without a policy and with a sandbox that works.
    table.policyInForce = false;
    sandbox.state = 0;
    sandbox.applyWorks = sandbox.applyTakesEffect = true;
    out.text.clear();
    addSelf();
    // A single uncertain descriptor is enough to make the scan go on to the self check.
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
