// The built program against real processes the tests start: descriptors,
// working and root directories, mapped files, other users, the machine's
// protected init, a stalled FUSE filesystem, and lsof's view of the same state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "holdfinder/test_support.h"

namespace holdfinder {
namespace {

using testing::binPath;
using testing::fixturePath;
using testing::Holder;
using testing::identityOf;
using testing::linesOf;
using testing::TempDir;

struct ScanResult {
  int status = -1;
  bool timedOut = false;
  std::vector<std::string> lines;
  // The index must be 0 to 3. For "end 120 4 7 1", counter(1) is 4; a report without lines reads
  // as zeros.
  uint64_t counter(int index) const {  // of the end line: 0 processes ... 3 gone
    std::istringstream end(lines.empty() ? "" : lines.back());
    std::string word;
    uint64_t values[4] = {};
    end >> word >> values[0] >> values[1] >> values[2] >> values[3];
    return values[index];
  }
  // The finding lines that name `pid`.
  std::vector<std::string> about(pid_t pid) const {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      std::istringstream fields(line);
      std::string kind;
      pid_t named = 0;
      // The one-letter test keeps the end line out: "end 120 4 7 1" would otherwise count as a
      // finding about pid 120.
      if (fields >> kind >> named && kind.size() == 1 && named == pid) found.push_back(line);
    }
    return found;
  }
};

ScanResult scan(const std::string& kind, const std::string& path, double timeoutSeconds = 30) {
  std::vector<std::string> identity = identityOf(path);
  auto result = testing::run(binPath("holdfinder"), {"holdfinder", kind, identity[0], identity[1]}, -1,
                             timeoutSeconds);
  return {result.status, result.timedOut, linesOf(result.out)};
}

std::string pidText(pid_t pid) { return std::to_string(pid); }

// A failed ASSERT leaves only this helper, which protects the back() below it; the calling test
// runs on.
void expectComplete(const ScanResult& result) {
  EXPECT_EQ(result.status, 0);
  ASSERT_FALSE(result.lines.empty());
  EXPECT_EQ(result.lines.back().rfind("end ", 0), 0u) << result.lines.back();
}

TEST(HoldfinderRealProcesses, TwoDescriptorsOnTheTargetGiveTwoHLinesInDescriptorOrder) {
  TempDir dir;
  std::string file = dir.file("held");
  // The descriptor on /dev/null sits between the two on the target, so a scan that reported a
  // whole range, or stopped at the first match, would fail. With descriptors 3, 4 and 5 the lines
  // must name 3 and 5.
  Holder holder({"open", file, "open", "/dev/null", "open", file});
  ASSERT_TRUE(holder.ready());
  ScanResult result = scan("file", file);
  expectComplete(result);
  const std::string p = pidText(holder.pid());
  ASSERT_EQ(holder.fds().size(), 3u);
  EXPECT_EQ(result.about(holder.pid()), (std::vector<std::string>{"h " + p + " " + std::to_string(holder.fds()[0]),
                                                                  "h " + p + " " + std::to_string(holder.fds()[2])}));
}

// Its main thread shows as a zombie, yet the process runs on in another thread
// with everything it holds: it must be examined, not counted as gone.
TEST(HoldfinderRealProcesses, AProcessWhoseMainThreadEndedIsStillExamined) {
  TempDir dir;
  std::string file = dir.file("held", std::string(4096, 'h'));
  Holder holder({"open", file, "map", file, "1", "cwd", dir.path(), "main-thread-ends"});
  ASSERT_TRUE(holder.ready());
  // Mapping the file adds no descriptor to the list, so the h line below comes from "open" and the
  // m line from "map".
  ASSERT_EQ(holder.fds().size(), 1u);
  const std::string p = pidText(holder.pid());
  ScanResult result = scan("file", file);
  expectComplete(result);
  EXPECT_EQ(result.about(holder.pid()),
            (std::vector<std::string>{"h " + p + " " + std::to_string(holder.fds()[0]), "m " + p}));
  // The working directory shows only in a scan for a directory, hence the second run against the
  // same process.
  result = scan("directory", dir.path());
  expectComplete(result);
  EXPECT_EQ(result.about(holder.pid()), std::vector<std::string>{"c " + p});
}

// A thread may hold a descriptor table or a working directory of its own. Its
// table starts as a copy of the process's, so the descriptor both tables hold
// on the target is one line, the thread's own descriptor another.
TEST(HoldfinderRealProcesses, ThreadsWithTablesOrFoldersOfTheirOwnAreExamined) {
  TempDir dir;
  std::string file = dir.file("held");
  std::string folder = dir.path() + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  Holder holder({"open", file, "thread-open", file, "thread-open", "/dev/null", "thread-cwd", folder});
  ASSERT_TRUE(holder.ready());
  // One descriptor of the process and one from each "thread-open". The third is on /dev/null and
  // must give no line.
  ASSERT_EQ(holder.fds().size(), 3u);
  const std::string p = pidText(holder.pid());
  ScanResult result = scan("file", file);
  expectComplete(result);
  EXPECT_EQ(result.about(holder.pid()), (std::vector<std::string>{"h " + p + " " + std::to_string(holder.fds()[0]),
                                                                  "h " + p + " " + std::to_string(holder.fds()[1])}));
  // Only a thread was moved into the folder, yet the finding carries the pid of the process.
  result = scan("directory", folder);
  expectComplete(result);
  EXPECT_EQ(result.about(holder.pid()), std::vector<std::string>{"c " + p});
}

TEST(HoldfinderRealProcesses, WorkingAndRootDirectoriesGiveCAndRLines) {
  TempDir dir;
  std::string folder = dir.path() + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  Holder working({"cwd", folder});
  ASSERT_TRUE(working.ready());
  ScanResult result = scan("directory", folder);
  expectComplete(result);
  EXPECT_EQ(result.about(working.pid()), std::vector<std::string>{"c " + pidText(working.pid())});

  // Skipping here returns from the test but keeps the results of the checks above, so the working
  // directory is tested without root too.
  if (geteuid() != 0) GTEST_SKIP() << "chroot needs root";
  Holder rooted({"chroot", folder});
  ASSERT_TRUE(rooted.ready());
  result = scan("directory", folder);
  expectComplete(result);
  const std::string p = pidText(rooted.pid());
  // The rooted process also has its working directory in the folder, so both lines are due, c
  // before r.
  EXPECT_EQ(result.about(rooted.pid()), (std::vector<std::string>{"c " + p, "r " + p}));
  // The same directory as a file target gives neither.
  EXPECT_TRUE(scan("file", folder).about(rooted.pid()).empty());
}

TEST(HoldfinderRealProcesses, AFileMappedThreeTimesGivesOneMLine) {
  TempDir dir;
  std::string file = dir.file("mapped", std::string(8192, 'm'));
  Holder holder({"map", file, "3"});
  ASSERT_TRUE(holder.ready());
  ScanResult result = scan("file", file);
  expectComplete(result);
  // The exact comparison also rules out an h line: the holder keeps the file mapped without a
  // descriptor on it.
  EXPECT_EQ(result.about(holder.pid()), std::vector<std::string>{"m " + pidText(holder.pid())});
  // A directory target skips the region walk.
  EXPECT_TRUE(scan("directory", dir.path()).about(holder.pid()).empty());
}

// Whether this process may make an IPC namespace of its own (tried in a child).
bool ipcNamespacesAllowed() {
  pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWIPC) == 0 ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// System V segment 0 maps as a file with a device and inode 0. It is no file a
// target can be, so it neither stops the scan nor hides a real mapping.
TEST(HoldfinderRealProcesses, SharedMemorySegmentZeroIsNoMappedFile) {
  if (!ipcNamespacesAllowed()) GTEST_SKIP() << "no IPC namespace of our own here";
  TempDir dir;
  std::string mapped = dir.file("mapped", std::string(4096, 'm'));
  std::string other = dir.file("other");
  // Attached after the file, the segment usually lies below it, where the walk
  // meets it first; a scan for another file passes it in any case.
  Holder holder({"map", mapped, "1", "segment-zero"});
  ASSERT_TRUE(holder.ready());
  ScanResult result = scan("file", mapped);
  expectComplete(result);
  EXPECT_EQ(result.about(holder.pid()), std::vector<std::string>{"m " + pidText(holder.pid())});
  result = scan("file", other);
  expectComplete(result);
  EXPECT_TRUE(result.about(holder.pid()).empty());
}

TEST(HoldfinderRealProcesses, ProcessesOfAnotherUserAreCountedNotExamined) {
  if (getuid() != 0) GTEST_SKIP() << "starting a process as nobody needs root";
  TempDir dir;
  std::string file = dir.file("shared");
  Holder stranger({"user", "65534", "open", file, "cwd", dir.path()});
  ASSERT_TRUE(stranger.ready());
  ScanResult result = scan("file", file);
  expectComplete(result);
  EXPECT_TRUE(result.about(stranger.pid()).empty());
  // A lower bound, because other processes on the machine may belong to other users as well.
  EXPECT_GE(result.counter(1), 1u);
}

TEST(HoldfinderRealProcesses, NothingHoldingTheTargetPrintsOnlyTheEndLine) {
  TempDir dir;
  ScanResult result = scan("file", dir.file("alone"));
  expectComplete(result);
  EXPECT_EQ(result.lines.size(), 1u);
  // Shows that the scan went through the machine's processes; an empty result alone could also
  // come from looking at nothing.
  EXPECT_GT(result.counter(0), 1u);
}

// Init of this machine refuses its descriptors even to root; each counts as
// protected and the scan still completes.
TEST(HoldfinderRealProcesses, AProcessThatRefusesItsDetailsIsCountedAsProtected) {
  char link[256];
  // errno is read only after readlink has failed. Success, or an error other than EACCES, means
  // that init does not refuse in the way this test needs. Without root, init would be counted
  // under another user instead.
  if (readlink("/proc/1/fd/0", link, sizeof link) >= 0 || errno != EACCES || getuid() != 0)
    GTEST_SKIP() << "pid 1 is readable here";
  struct stat descriptors;
  // Where the kernel supports it, the size of this directory is the number of open descriptors: 70
  // of them require a counter of at least 71. Where it reports 0, the check below asks only for
  // the mappings.
  ASSERT_EQ(stat("/proc/1/fd", &descriptors), 0);
  TempDir dir;
  ScanResult result = scan("file", dir.file("untouched"));
  expectComplete(result);
  // Every descriptor of pid 1, and its mappings.
  EXPECT_GE(result.counter(2), static_cast<uint64_t>(descriptors.st_size) + 1);
}

// lsof's findings in our line form: "h pid fd", "c pid", "r pid", "m pid".
std::set<std::string> lsofFindings(const std::string& path) {
  // With -F, lsof prints one field per line, a letter followed by its value. A p line gives the
  // pid for the f lines after it: "p812", "fcwd", "f3" become "c 812" and "h 812 3".
  auto result = testing::run("/usr/bin/lsof", {"lsof", "-n", "-w", "-F", "pf", "--", path}, -1, 60);
  std::set<std::string> findings;
  std::string pid;
  for (const std::string& line : linesOf(result.out)) {
    if (line.empty()) continue;
    std::string value = line.substr(1);
    if (line[0] == 'p') pid = value;
    if (line[0] != 'f') continue;
    // The set folds repeated entries, such as several mappings of one file, into one, as the scan
    // does. An unfamiliar descriptor name is kept with "?", so that it breaks the comparison
    // instead of vanishing.
    if (value == "cwd") findings.insert("c " + pid);
    else if (value == "rtd") findings.insert("r " + pid);
    else if (value == "mem" || value == "txt") findings.insert("m " + pid);
    else if (!value.empty() && isdigit(static_cast<unsigned char>(value[0]))) findings.insert("h " + pid + " " + value);
    else findings.insert("? " + pid + " " + value);
  }
  return findings;
}

TEST(HoldfinderRealProcesses, FindsExactlyWhatLsofFindsOnTheSameState) {
  if (access("/usr/bin/lsof", X_OK) != 0) GTEST_SKIP() << "lsof is not installed";
  TempDir dir;
  std::string file = dir.file("watched", std::string(4096, 'w'));
  std::string folder = dir.path() + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // Together the holders cover both targets: two descriptors and a repeated mapping on the file, a
  // descriptor and a working directory on the folder.
  Holder twice({"open", file, "open", file});
  Holder mapped({"map", file, "2", "open", folder});
  Holder inside({"cwd", folder});
  ASSERT_TRUE(twice.ready() && mapped.ready() && inside.ready());

  for (const auto& [kind, path] : {std::pair{"file", file}, std::pair{"directory", folder}}) {
    ScanResult result = scan(kind, path);
    expectComplete(result);
    // The end line has no counterpart in lsof's output and is left out.
    std::set<std::string> ours(result.lines.begin(), result.lines.end() - 1);
    EXPECT_EQ(ours, lsofFindings(path)) << kind;
    // Two empty sets would compare equal and prove nothing.
    EXPECT_FALSE(ours.empty()) << kind;
  }
}

// Mounts the one-file FUSE filesystem; unmounts and stops it when destroyed.
class StalledMount {
 public:
  // Returns once the mount is visible, the daemon has exited, or 10 seconds have passed. It
  // reports no failure itself: callers must ask mounted() before using the mount.
  explicit StalledMount(const std::string& point) : point_(point) {
    std::string program = fixturePath("holdfinder_stallfs");
    char* argv[] = {const_cast<char*>("stallfs"), const_cast<char*>(point.c_str()), nullptr};
    char* env[] = {nullptr};
    if (posix_spawn(&daemon_, program.c_str(), nullptr, nullptr, argv, env) != 0) daemon_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (daemon_ > 0 && !mounted() && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
        // waitpid has already collected the daemon, so its pid may be reused; -1 keeps the
        // destructor from signalling a different process.
        daemon_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~StalledMount() {
    if (daemon_ <= 0) return;
    // A stopped daemon would not act on SIGTERM, and the waitpid below would then wait forever, so
    // it is woken first.
    kill(daemon_, SIGCONT);
    // Detaching works even while something still uses the mount, where a plain unmount would fail
    // as busy.
    umount2(point_.c_str(), MNT_DETACH);
    kill(daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
  }
  bool mounted() const {
    std::ifstream mounts("/proc/self/mountinfo");
    // The spaces make the path match as a whole field: "/tmp/a/mount" is not found in a line for
    // "/tmp/a/mount2". The table comes from the kernel, so reading it does not need an answer from
    // the daemon.
    for (std::string line; std::getline(mounts, line);)
      if (line.find(" " + point_ + " ") != std::string::npos) return true;
    return false;
  }
  pid_t daemon() const { return daemon_; }

 private:
  std::string point_;
  pid_t daemon_ = -1;
};

TEST(HoldfinderRealProcesses, AStalledFilesystemNeverBlocksTheScan) {
  int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0 || access(fixturePath("holdfinder_stallfs").c_str(), X_OK) != 0)
    GTEST_SKIP() << "FUSE is not usable here";
  close(fuse);
  TempDir dir;
  std::string point = dir.path() + "/mount";
  ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
  StalledMount mount(point);
  if (!mount.mounted()) GTEST_SKIP() << "the FUSE filesystem could not be mounted";
  std::string file = point + "/held";
  // Both identities must be read, and the holder must be ready, before the daemon is stopped;
  // afterwards these requests would hang the test itself.
  std::vector<std::string> fileIdentity = identityOf(file), rootIdentity = identityOf(point);
  Holder holder({"open", file, "cwd", point});
  ASSERT_TRUE(holder.ready());

  ASSERT_EQ(kill(mount.daemon(), SIGSTOP), 0);
  // The filesystem really stalls: a plain status request does not come back.
  pid_t asker = fork();
  // The request runs in a child because it is expected to block. The child leaves through _exit,
  // so it runs none of the test program's exit handlers or remaining tests.
  if (asker == 0) {
    struct stat status;
    _exit(stat(file.c_str(), &status) == 0 ? 0 : 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // With WNOHANG, 0 means that the child is still running; its pid would mean that stat had
  // returned and the filesystem was not stalled.
  EXPECT_EQ(waitpid(asker, nullptr, WNOHANG), 0) << "stat returned although the daemon is stopped";

  auto fileScan = testing::run(binPath("holdfinder"), {"holdfinder", "file", fileIdentity[0], fileIdentity[1]},
                               -1, 20);
  auto directoryScan = testing::run(
      binPath("holdfinder"), {"holdfinder", "directory", rootIdentity[0], rootIdentity[1]}, -1, 20);
  // The daemon resumes before the results are checked: the asker's stat can then finish, and
  // without that the next waitpid would not return.
  kill(mount.daemon(), SIGCONT);
  waitpid(asker, nullptr, 0);

  EXPECT_FALSE(fileScan.timedOut);
  EXPECT_EQ(fileScan.status, 0);
  const std::string p = pidText(holder.pid());
  // The newline closes the descriptor number, so that "h 812 3" is not found inside "h 812 34".
  EXPECT_NE(fileScan.out.find("h " + p + " " + std::to_string(holder.fds().at(0)) + "\n"), std::string::npos)
      << fileScan.out;
  EXPECT_FALSE(directoryScan.timedOut);
  EXPECT_EQ(directoryScan.status, 0);
  EXPECT_NE(directoryScan.out.find("c " + p + "\n"), std::string::npos) << directoryScan.out;
}

}  // namespace
}  // namespace holdfinder
