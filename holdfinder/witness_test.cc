// The witness start end to end: real copies of a program under the
// metadata-refusing policy, the checks on both executables and the target, and
// the --confirm-dead mode of the built programs.
#include "holdfinder/witness.h"
#include "holdfinder/testdata/forwarding_file_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/monotonic_clock.h"
#include "core/sim/virtual_clock.h"
#include "holdfinder/holdfinder.h"
#include "holdfinder/test_support.h"
#include "platform/proc/linux/file_table.h"
#include "platform/proc/linux/sandbox.h"
#include "platform/proc/linux/witness_host.h"
#include "platform/proc/sim/file_table.h"

namespace holdfinder {
namespace {

using testing::fixturePath;
using testing::Holder;
using testing::identityOf;
using testing::TempDir;

constexpr int deadFd = 200;  // a descriptor number the holder does not have

// The overwrite matters because Arrangement already puts a program at both paths and several cases
// then replace it. The explicit mode makes the copy executable whatever permissions the source
// had.
void install(const std::string& source, const std::string& destination) {
  std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing);
  chmod(destination.c_str(), 0755);
}

// A folder with the two executables (copies of a program that runs under the
// policy), a target file, a holder process, and a scripted scan that finds one
// uncertain descriptor of that holder.
struct Arrangement {
  // Members initialise in declaration order, so the folder has to come before the paths and the
  // target built from it, and the table before the sandbox that refers to it.
  TempDir dir;
  const std::string ownPath = dir.path() + "/holdfinder";
  const std::string witnessPath = ownPath + "-witness";
  const std::string target = dir.file("target");
  Holder holder{{}};
  proc::sim::SimFileTable table;
  proc::sim::SimSandbox sandbox{table};
  // Kept apart from ownPath so that a case can make the host report another executable without
  // touching the installed pair.
  std::string hostPath = ownPath;
  testing::CapturedReport out, err;

  Arrangement() {
    // ASSERT_TRUE cannot be used in a constructor because it expands to a return statement, so a
    // holder that is not ready is recorded as a failure and construction goes on.
    EXPECT_TRUE(holder.ready());
    install(fixturePath("holdfinder_policy_witness"), ownPath);
    install(fixturePath("holdfinder_policy_witness"), witnessPath);
    sandbox.state = 1;  // already sandboxed: the witness must be started
    table.caller = getuid();
    table.addProcess(getpid(), geteuid()).unlistedDescriptorsLive = true;
    uncertainFd(deadFd);
  }

  // Replaces the holder's entry instead of adding to it: resize(1) keeps the test's own process,
  // added first by the constructor, and drops the holder. After the constructor's 200 and a later
  // uncertainFd(0), the holder has descriptor 0 alone.
  void uncertainFd(int fd) {
    proc::sim::SimDescriptor descriptor;
    descriptor.fd = fd;
    descriptor.error = ENOENT;
    table.processes.resize(1);
    table.addProcess(holder.pid(), geteuid()).descriptors = {descriptor};
  }

  // Scans for the file or directory at `path`, naming it by `given` as the
  // fourth argument (none when empty).
  int scan(const std::string& kind, const std::string& path, const std::string& given) {
    std::vector<std::string> words{"holdfinder", kind};
    for (const std::string& number : identityOf(path)) words.push_back(number);
    if (!given.empty()) words.push_back(given);
    // The table and sandbox are simulated, but this host starts a real child that asks the real
    // kernel about the holder's pid. It is built on each scan so that a hostPath changed by a case
    // takes effect.
    proc::linux_proc::LinuxWitnessHost host(hostPath);
    core::sim::VirtualClock clock;
    Platform platform{table, sandbox, host, clock};
    // One arrangement may be scanned more than once, and the callers compare the whole text of the
    // latest report.
    out.text.clear();
    return testing::runWords(words, platform, out, err);
  }
  int scan(const std::string& kind, const std::string& path) { return scan(kind, path, path); }
};

TEST(HoldfinderWitnessStart, AWitnessUnderThePolicyProvesTheDescriptorsDead) {
  Arrangement t;
  EXPECT_EQ(t.scan("file", t.target), 0);
  // The 2 counts the two scripted processes, the test itself and the holder; the final 1 is the
  // holder's uncertain descriptor, now proved gone.
  EXPECT_EQ(t.out.text, "end 2 0 0 1\n");
  EXPECT_EQ(t.scan("directory", t.dir.path()), 0) << t.out.text;
  EXPECT_EQ(t.out.text, "end 2 0 0 1\n");
}

TEST(HoldfinderWitnessStart, EachBrokenArrangementEndsWithItsReason) {
  struct Case {
    const char* name;
    const char* reason;
    std::function<void(Arrangement&)> arrange;
    // Cases that leave this out pass the target's path; false makes scan() receive an empty string
    // and so omit the fourth argument.
    bool givePath = true;
  };
  const std::vector<Case> cases = {
      {"a live descriptor", "descriptor unreadable", [](Arrangement& t) { t.uncertainFd(0); }},
      {"a witness without the policy", "descriptor unreadable",
       [](Arrangement& t) {
         // Both paths get the same program, so the byte comparison still passes and the refusal
         // has to come from the child's own answer. The stalling and touching cases below replace
         // both copies for the same reason.
         install(testing::binPath("holdfinder"), t.ownPath);
         install(testing::binPath("holdfinder"), t.witnessPath);
       }},
      {"no witness", "witness file unavailable", [](Arrangement& t) { unlink(t.witnessPath.c_str()); }},
      {"a longer witness", "witness bytes differ",
       [](Arrangement& t) { std::ofstream(t.witnessPath, std::ios::app) << 'x'; }},
      {"one byte changed", "witness bytes differ",
       [](Arrangement& t) {
         // Opening for both reading and writing keeps the existing content; output mode alone
         // would truncate the file. The length stays the same, so this case exercises the
         // comparison of contents, unlike the longer witness above. It relies on the byte at
         // offset 4096 being different beforehand.
         std::fstream file(t.witnessPath, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(4096);
         file.put('\x5a');
       }},
      {"a hard-linked witness", "witness file unavailable",
       [](Arrangement& t) { link(t.witnessPath.c_str(), (t.dir.path() + "/second").c_str()); }},
      {"a witness through a symbolic link", "witness file unavailable",
       [](Arrangement& t) {
         // The link still leads to identical bytes, so the expected reason comes from how the file
         // is reached and not from what it contains.
         std::string real = t.dir.path() + "/real-witness";
         rename(t.witnessPath.c_str(), real.c_str());
         symlink(real.c_str(), t.witnessPath.c_str());
       }},
      {"a program not named holdfinder", "witness path unavailable",
       [](Arrangement& t) {
         t.hostPath = t.dir.path() + "/finder";
         install(t.ownPath, t.hostPath);
       }},
      {"a target with a second link", "witness target unavailable",
       [](Arrangement& t) { link(t.target.c_str(), (t.dir.path() + "/alias").c_str()); }},
      {"a target without a path", "witness target unavailable", [](Arrangement&) {}, false},
      // Its alarm ends it after 2 seconds, long before its proof would come.
      {"a witness that stalls", "descriptor unreadable",
       [](Arrangement& t) {
         install(fixturePath("holdfinder_hanging_witness"), t.ownPath);
         install(fixturePath("holdfinder_hanging_witness"), t.witnessPath);
       }},
      {"a witness that changes while it runs", "witness file changed",
       [](Arrangement& t) {
         install(fixturePath("holdfinder_touching_witness"), t.ownPath);
         install(fixturePath("holdfinder_touching_witness"), t.witnessPath);
       }},
  };
  for (const Case& c : cases) {
    // A new arrangement for each case keeps replaced programs, extra links and changed paths from
    // reaching the next one.
    Arrangement fresh;
    c.arrange(fresh);
    EXPECT_EQ(fresh.scan("file", fresh.target, c.givePath ? fresh.target : ""), 2) << c.name;
    EXPECT_EQ(fresh.out.text, "x " + std::string(c.reason) + "\n") << c.name;
  }
}

TEST(HoldfinderWitnessStart, APathNamingAnotherFileIsRefused) {
  Arrangement t;
  // The identity numbers come from the target while the path names a different file, so the two
  // arguments contradict each other.
  EXPECT_EQ(t.scan("file", t.target, t.dir.file("other")), 2);
  EXPECT_EQ(t.out.text, "x witness target unavailable\n");
}

// The real table, except that one descriptor of one process (not open in
// truth) is listed and, until the policy is in force, answers ENOENT: the state
// the kernel does not produce on demand.
class OneUncertainDescriptor final : public testdata::ForwardingFileTable {
 public:
  OneUncertainDescriptor(pid_t pid, int fd, proc::Sandbox& sandbox) : pid_(pid), fd_(fd), sandbox_(sandbox) {}
  proc::FileAnswer listDescriptors(pid_t pid, proc::DescriptorEntry* buffer, size_t bytes) override {
    proc::FileAnswer answer = real.listDescriptors(pid, buffer, bytes);
    // A failed listing is passed on untouched, and an entry of 8 bytes is added only if the buffer
    // still has space left after it. With 24 bytes listed, the entry goes to index 3 and the
    // answer becomes 32; in a buffer of exactly 32 bytes nothing is added.
    if (pid == pid_ && answer.bytes >= 0 && static_cast<size_t>(answer.bytes) + 8 < bytes) {
      buffer[answer.bytes / 8] = {fd_, proc::DescriptorKind::vnode};
      answer.bytes += 8;
    }
    return answer;
  }
  proc::FileAnswer descriptorFile(pid_t pid, int fd, proc::DescriptorFileRecord* record) override {
    if (pid == pid_ && fd == fd_) {
      // The state is asked on every call, so the scripted answer stops as soon as the policy is
      // applied and the proof then rests on the kernel's own answer. If the state cannot be read,
      // the real table answers too.
      auto sandboxed = sandbox_.sandboxed();
      if (sandboxed && !*sandboxed) return {0, ENOENT};
    }
    return real.descriptorFile(pid, fd, record);
  }

 private:
  pid_t pid_;
  int fd_;
  proc::Sandbox& sandbox_;
};

TEST(HoldfinderSelfCheck, UnderTheRealPolicyItProvesTheDescriptorAndStillPrintsTheEndLine) {
  Holder holder({});
  ASSERT_TRUE(holder.ready());
  TempDir dir;
  std::vector<std::string> identity = identityOf(dir.file("target"));
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  if (child == 0) {
    // The policy is one-way: the check runs in a child of the test.
    close(report[0]);
    proc::linux_proc::LinuxSandbox sandbox;
    // The table and the Platform below must share one sandbox object, since the table watches it
    // to know when to stop pretending.
    OneUncertainDescriptor files(holder.pid(), deadFd, sandbox);
    proc::linux_proc::LinuxWitnessHost host;
    core::MonotonicClock clock;
    Platform platform{files, sandbox, host, clock};
    Report output(report[1]);
    testing::CapturedReport errors;
    int status = testing::runWords({"holdfinder", "file", identity[0], identity[1]}, platform, output, errors);
    struct stat ignored;
    // fstat on an open pipe end normally succeeds, so ESRCH here shows that the policy is still in
    // force after the run.
    const bool metadataRefused = fstat(report[1], &ignored) != 0 && errno == ESRCH;
    // Packs two results into one exit code: status 0 with metadata refused gives 1, status 0
    // without refusal gives 0, and status 2 with refusal gives 21. _exit keeps the child from
    // running the test program's exit handlers.
    _exit(status * 10 + (metadataRefused ? 1 : 0));
  }
  // Without this the parent would hold a write end itself, and the read loop would never see the
  // end of the pipe. Reading also comes before waitpid, so a report larger than the pipe's buffer
  // cannot block the child forever.
  close(report[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "status 0, and file metadata refused afterwards";
  ASSERT_EQ(text.rfind("end ", 0), 0u) << text;
  unsigned long long processes = 0, others = 0, protected_items = 0, gone = 0;
  ASSERT_EQ(sscanf(text.c_str(), "end %llu %llu %llu %llu", &processes, &others, &protected_items, &gone), 4);
  // A lower bound, because the scan covers the real process table, where other descriptors may
  // also be gone.
  EXPECT_GE(gone, 1u);
}

// The witness mode of the programs themselves.
class HoldfinderConfirmDead : public ::testing::Test {
 public:
  TempDir dir;
  Holder holder{{}};
  // Stays -1 if SetUp fails early; googletest still calls TearDown then, and close(-1) merely
  // answers EBADF.
  int input = -1;
  void SetUp() override {
    ASSERT_TRUE(holder.ready());
    input = open(dir.file("target").c_str(), O_RDONLY | O_CLOEXEC);
  }
  void TearDown() override { close(input); }
  testing::RunResult witness(const std::string& program, std::vector<std::string> pairs) {
    // The first word is the program name the child sees, whichever executable is started.
    pairs.insert(pairs.begin(), {"holdfinder-witness", "--confirm-dead"});
    return testing::run(program, pairs, input);
  }
};

TEST_F(HoldfinderConfirmDead, ProvesADeadDescriptorUnderThePolicyAndRefusesEverythingElse) {
  const std::string underPolicy = fixturePath("holdfinder_policy_witness");
  const std::string p = std::to_string(holder.pid());
  auto proved = witness(underPolicy, {p, std::to_string(deadFd), p, "201"});
  EXPECT_EQ(proved.status, 0);
  EXPECT_EQ(proved.out + proved.err, "");

  pid_t reaped = fork();
  if (reaped == 0) _exit(0);
  waitpid(reaped, nullptr, 0);
  // The malformed rows cover pid 0, leading zeros, a negative descriptor and 2147483648, one more
  // than a 32-bit int holds. The last row's 514 words make 257 pairs, an even count, so it is not
  // refused for being odd.
  const std::vector<std::vector<std::string>> refused = {
      {p, "0"},                             // live: its standard input
      {std::to_string(reaped), "5"},        // the process has ended
      {},                                   // no pairs
      {p},                                  // an odd count
      {"0", "5"}, {"01", "5"}, {p, "-1"}, {p, "05"}, {p, "2147483648"},
      std::vector<std::string>(514, p),     // more than 256 pairs
  };
  for (const auto& pairs : refused) {
    auto result = witness(underPolicy, pairs);
    EXPECT_EQ(result.status, 2) << (pairs.empty() ? "none" : pairs[0] + " " + (pairs.size() > 1 ? pairs[1] : ""));
    EXPECT_EQ(result.out + result.err, "");
  }
}

TEST_F(HoldfinderConfirmDead, AWitnessWithoutStandardInputRefusesToVouch) {
  // Whatever the witness opens itself must not stand in for the target.
  auto result = testing::run(fixturePath("holdfinder_policy_witness"),
                             {"holdfinder-witness", "--confirm-dead", std::to_string(holder.pid()),
                              std::to_string(deadFd)},
                             testing::closedInput);
  // The same holder and descriptor are proved dead in the test above, so the closed standard input
  // is what turns the answer into 2.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out + result.err, "");
}

// The shipped witness as an outside arrangement starts it: the policy applied
// in the parent's child before exec, so that it is in force from the first
// instruction, loader included. Only the static release build can run so.
TEST_F(HoldfinderConfirmDead, TheShippedWitnessRunsUnderThePolicyFromExec) {
#if !HOLDFINDER_STATIC
  GTEST_SKIP() << "the sanitizer build links holdfinder dynamically";
#endif
  const std::string witnessPath = testing::binPath("holdfinder-witness");
  const std::string pid = std::to_string(holder.pid());
  auto startUnderPolicy = [&](const std::string& fd) {
    std::vector<std::string> words{"holdfinder-witness", "--confirm-dead", pid, fd};
    std::vector<char*> argv;
    // The pointers refer into the strings of `words`, so they are taken once the vector is
    // complete, and it must live until execve.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    char* environment[] = {nullptr};
    pid_t child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_WRONLY);
      // dup2 clears close-on-exec on the copy, so the target stays open as standard input across
      // execve although `input` itself does not. Codes 90 to 92 tell a failed setup step from the
      // witness's own 0 and 2.
      if (dup2(input, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) _exit(90);
      proc::linux_proc::LinuxSandbox sandbox;
      if (!sandbox.applyMetadataRefusal()) _exit(91);
      execve(witnessPath.c_str(), argv.data(), environment);
      _exit(92);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    // A death by signal is reported as 128 plus its number, for example 137 for SIGKILL, and so
    // cannot pass for 0 or 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  };
  EXPECT_EQ(startUnderPolicy(std::to_string(deadFd)), 0);
  EXPECT_EQ(startUnderPolicy("0"), 2) << "its live standard input";
}

TEST_F(HoldfinderConfirmDead, AWitnessOutsideThePolicyRefusesToVouch) {
  // The descriptor is just as dead as in the tests above; what is absent is the policy, without
  // which the witness must not answer 0.
  auto result = witness(testing::binPath("holdfinder-witness"), {std::to_string(holder.pid()), "200"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out + result.err, "");
}

}  // namespace
}  // namespace holdfinder
