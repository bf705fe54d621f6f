// pulsewarden against real processes: a test host (testdata/test_host.cc)
// starts it as its own child, as the real host does, together with renderer
// children (testdata/renderer.cc). The test process is a subreaper, so that
// whatever the host leaves behind when it ends comes to the test, which reaps
// it and can tell how it ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/sim/virtual_clock.h"
#include "platform/proc/linux/process_control.h"
#include "platform/proc/sim/scripted_pipe.h"
#include "pulsewarden/watchdog.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path testsDirectory() { return fs::read_symlink("/proc/self/exe").parent_path(); }

fs::path program() {
  const char* bin = getenv("COMPANIONS_BIN");
  return fs::path(bin ? bin : (testsDirectory().parent_path() / "bin").c_str()) / "pulsewarden";
}

fs::path renderer() { return testsDirectory() / "pulsewarden_test_renderer"; }

// Waits for `pid`, our child, for up to `timeout`; its raw wait status.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 || Clock::now() > deadline) return std::nullopt;
    usleep(2000);
  }
}

bool parentIsUs(pid_t pid) {
  FILE* stat = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return false;
  char line[1024] = {};
  bool ours = fgets(line, sizeof line, stat) != nullptr;
  fclose(stat);
  const char* fields = ours ? strrchr(line, ')') : nullptr;
  int parent = 0;
  return fields && sscanf(fields, ") %*c %d", &parent) == 1 && parent == getpid();
}

// One test host and the lines it reports.
class HostSession {
 public:
  HostSession() {
    int commands[2], events[2];
    EXPECT_EQ(pipe2(commands, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(events, O_CLOEXEC), 0);
    host_ = fork();
    if (host_ == 0) {
      dup2(commands[0], STDIN_FILENO);
      dup2(events[1], STDOUT_FILENO);
      const std::string path = (testsDirectory() / "pulsewarden_test_host").string();
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(commands[0]);
    close(events[1]);
    commands_ = commands[1];
    events_ = events[0];
  }

  ~HostSession() {
    close(commands_);
    close(events_);
    if (host_ > 0 && !hostReaped_) {
      kill(host_, SIGKILL);
      waitpid(host_, nullptr, 0);
    }
    // What is left is ours now (we are its subreaper) or already gone.
    for (pid_t pid : started_) {
      if (!parentIsUs(pid)) continue;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  pid_t host() const { return host_; }

  void send(const std::string& command) {
    std::string line = command + "\n";
    ASSERT_EQ(write(commands_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // The next line the host reports, or nothing after `timeout`.
  std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        seen_.push_back(line);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd ready{events_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[512];
      ssize_t got = read(events_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }

  // Reads lines until one that starts with `prefix`; the lines skipped are
  // kept in seen().
  std::optional<std::string> until(const std::string& prefix,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + timeout;
    while (auto line = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
      if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }
  bool saw(const std::string& line) const { return std::find(seen_.begin(), seen_.end(), line) != seen_.end(); }

  pid_t startRenderer(const fs::path& executable, double cpuSeconds = 0, int threads = 1) {
    send("renderer " + executable.string() + " " + std::to_string(cpuSeconds) + " " + std::to_string(threads));
    auto reply = until("renderer");
    EXPECT_TRUE(reply && reply->starts_with("renderer "));
    pid_t pid = reply ? static_cast<pid_t>(atoi(reply->c_str() + 9)) : 0;
    started_.push_back(pid);
    return pid;
  }

  pid_t watch(const fs::path& rendererExecutable = renderer()) {
    send("watch " + program().string() + " " + rendererExecutable.string());
    auto reply = until("watching ");
    pid_t pid = reply ? static_cast<pid_t>(atoi(reply->c_str() + 9)) : 0;
    started_.push_back(pid);
    return pid;
  }

  std::optional<int> waitHost() {
    auto status = waitFor(host_, std::chrono::seconds(10));
    hostReaped_ = status.has_value();
    return status;
  }

 private:
  pid_t host_ = 0;
  bool hostReaped_ = false;
  int commands_ = -1;
  int events_ = -1;
  std::string pending_;
  std::vector<std::string> seen_;
  std::vector<pid_t> started_;
};

class Pulsewarden : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};

std::string killed(pid_t pid) { return "killed " + std::to_string(pid) + " 9"; }
std::string exited(pid_t pid, int status) { return "exited " + std::to_string(pid) + " " + std::to_string(status); }

TEST_F(Pulsewarden, SaysReadyThenBeatsAboutOnceASecond) {
  HostSession host;
  host.watch();
  ASSERT_EQ(host.next(), "pw READY 1");
  ASSERT_EQ(host.next(std::chrono::seconds(3)), "pw BEAT 1");
  auto first = Clock::now();
  ASSERT_EQ(host.next(std::chrono::seconds(3)), "pw BEAT 1");
  auto apart = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count();
  EXPECT_GT(apart, 700);
  EXPECT_LT(apart, 1600);
}

// A copy of the renderer executable in a folder of its own under the system's
// temporary folder, removed with the folder when the object goes.
class RendererCopy {
 public:
  RendererCopy() {
    std::string folder = (fs::temp_directory_path() / "pulsewarden-test-XXXXXX").string();
    EXPECT_NE(mkdtemp(folder.data()), nullptr) << folder;
    folder_ = folder;
    fs::copy_file(renderer(), path());
  }
  ~RendererCopy() { fs::remove_all(folder_); }
  fs::path path() const { return folder_ / "pulsewarden_test_renderer"; }
  // Puts a new file in its place, as an update does: first beside it, then
  // renamed over it.
  void replace() const {
    fs::copy_file(renderer(), folder_ / "update");
    fs::rename(folder_ / "update", path());
  }

 private:
  fs::path folder_;
};

TEST_F(Pulsewarden, KillsARendererOverBudgetBeforeReadyAndNeverTouchesAnotherExecutable) {
  // The same program under another path is not a renderer, however greedy.
  RendererCopy copy;
  const fs::path other = copy.path();

  HostSession host;
  pid_t greedy = host.startRenderer(renderer(), 6.5, 4);
  pid_t stranger = host.startRenderer(other, 6.5, 4);
  host.watch();
  ASSERT_EQ(host.until("pw "), "pw STOP " + std::to_string(greedy) + " cpu");
  ASSERT_EQ(host.until("pw "), "pw READY 1");
  ASSERT_TRUE(host.until("pw BEAT 1", std::chrono::seconds(3)));
  EXPECT_TRUE(host.saw(killed(greedy)) || host.until(killed(greedy), std::chrono::seconds(2)));
  EXPECT_FALSE(host.saw(killed(stranger)));
  EXPECT_EQ(kill(stranger, 0), 0);
}

// Two idle renderers under a watch that has said READY.
struct Watch {
  pid_t first = 0;
  pid_t second = 0;
  pid_t watcher = 0;
};

Watch watchTwoRenderers(HostSession& host) {
  Watch watch;
  watch.first = host.startRenderer(renderer());
  watch.second = host.startRenderer(renderer());
  watch.watcher = host.watch();
  EXPECT_EQ(host.next(), "pw READY 1");
  return watch;
}

bool exitedWith(std::optional<int> status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}
bool killedByKill(std::optional<int> status) { return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL; }

TEST_F(Pulsewarden, ClosingInputEndsWithZeroAtOnceAfterKillingTheRenderers) {
  HostSession host;
  Watch watch = watchTwoRenderers(host);
  const auto closed = Clock::now();
  host.send("close");
  ASSERT_TRUE(host.until(exited(watch.watcher, 0), std::chrono::seconds(5)));
  // It wakes on the hang-up itself, well within one 250 ms wait; the bound
  // leaves room for a loaded machine (the simulated loop pins the moment).
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count(), 1000);
  for (pid_t renderer : {watch.first, watch.second})
    EXPECT_TRUE(host.saw(killed(renderer)) || host.until(killed(renderer), std::chrono::seconds(2))) << renderer;
}

TEST_F(Pulsewarden, AByteOnInputKillsTheRenderersAndTheHostAndEndsWith70) {
  HostSession host;
  Watch watch = watchTwoRenderers(host);
  host.send("poke");
  EXPECT_TRUE(killedByKill(host.waitHost()));
  // The host is gone, so pulsewarden and any renderer it had not reaped are ours.
  EXPECT_TRUE(exitedWith(waitFor(watch.watcher, std::chrono::seconds(5)), 70));
  for (pid_t renderer : {watch.first, watch.second}) {
    if (parentIsUs(renderer))
      EXPECT_TRUE(killedByKill(waitFor(renderer, std::chrono::seconds(5)))) << renderer;
    else
      EXPECT_NE(kill(renderer, 0), 0) << renderer << " lives on";
  }
}

// An update replaces the renderer's file while renderers run from it: they are
// still the renderers, watched and killed at the end.
TEST_F(Pulsewarden, RenderersOfAReplacedExecutableAreStillWatched) {
  RendererCopy installed;
  HostSession host;
  pid_t running = host.startRenderer(installed.path());
  pid_t watcher = host.watch(installed.path());
  ASSERT_EQ(host.until("pw "), "pw READY 1");
  installed.replace();
  // Samples have seen the renderer under its replaced file since.
  ASSERT_EQ(host.until("pw ", std::chrono::seconds(3)), "pw BEAT 1");
  ASSERT_EQ(host.until("pw ", std::chrono::seconds(3)), "pw BEAT 1");
  host.send("close");
  ASSERT_TRUE(host.until(exited(watcher, 0), std::chrono::seconds(5)));
  EXPECT_TRUE(host.saw(killed(running)) || host.until(killed(running), std::chrono::seconds(2)));
}

TEST_F(Pulsewarden, TheOwnerEndingEndsWithZeroAfterKillingTheOrphanedRenderers) {
  HostSession host;
  Watch watch = watchTwoRenderers(host);
  host.send("quit");
  ASSERT_TRUE(exitedWith(host.waitHost(), 0));
  // Everything the host left now belongs to us, its subreaper.
  EXPECT_TRUE(exitedWith(waitFor(watch.watcher, std::chrono::seconds(5)), 0));
  for (pid_t renderer : {watch.first, watch.second})
    EXPECT_TRUE(killedByKill(waitFor(renderer, std::chrono::seconds(5)))) << renderer;
}

// A renderer that ends normally spends a while in its exit, the longer the
// more memory it frees: its executable link is gone then while its state is
// still a live one. Samples taken over and over during many such exits must
// skip it, never fail. The owner is a child of the test that runs the
// watchdog itself: a failed first sample, or a fatal stop, kills the owner.
namespace exiting {

enum Outcome { allSkipped = 0, startFailed = 1, sampleFailed = 2, setupFailed = 3, neverCaught = 4 };

// Starts a renderer that holds `heapMiB` and exits when `input` ends.
pid_t startRenderer(const std::string& path, int* input) {
  int in[2], ready[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(ready[1], STDOUT_FILENO);
    execl(path.c_str(), path.c_str(), "0", "0", "192", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(ready[1]);
  char line[8];
  const bool started = read(ready[0], line, sizeof line) == 6;
  close(ready[0]);
  *input = in[1];
  return started ? child : -1;
}

[[noreturn]] void runOwner(const std::string& rendererPath) {
  proc::linux_proc::LinuxProcessControl control;
  core::sim::VirtualClock clock;
  proc::sim::ScriptedPipe pipe(clock);
  static pulsewarden::Watchdog watchdog(control, clock, pipe);
  int input = -1;
  pid_t first = startRenderer(rendererPath, &input);
  if (first < 0) _exit(setupFailed);
  if (watchdog.start(rendererPath.c_str(), getpid())) _exit(startFailed);
  int exitsCaught = 0;
  pid_t child = first;
  for (int round = 0; round < 12; ++round) {
    if (round > 0 && (child = startRenderer(rendererPath, &input)) < 0) _exit(setupFailed);
    if (!watchdog.sample(0.0)) _exit(sampleFailed);
    close(input);  // the renderer exits
    // Sampled until it is a zombie: all of its exit passes under the samples.
    int samples = 0;
    for (siginfo_t info{}; info.si_pid == 0; ++samples) {
      if (!watchdog.sample(0.0)) _exit(sampleFailed);
      if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) _exit(setupFailed);
    }
    exitsCaught += samples > 1;
    waitpid(child, nullptr, 0);
  }
  _exit(exitsCaught > 0 ? allSkipped : neverCaught);
}

}  // namespace exiting

TEST(PulsewardenSample, ARendererInTheMiddleOfItsExitIsSkipped) {
  const std::string rendererPath = fs::canonical(renderer()).string();
  pid_t owner = fork();
  if (owner == 0) exiting::runOwner(rendererPath);
  auto status = waitFor(owner, std::chrono::seconds(120));
  ASSERT_TRUE(status.has_value());
  ASSERT_FALSE(WIFSIGNALED(*status)) << "killed by a fatal stop, signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), exiting::allSkipped);
}

// A kernel without signalling through pidfds, made by a seccomp filter that
// answers ENOSYS for one of the two calls: pulsewarden cannot do its job.
TEST(PulsewardenStartUp, WithoutPidfdSignallingItIsUnavailable) {
  for (const char* call : {"pidfd_open", "pidfd_send_signal"}) {
    SCOPED_TRACE(call);
    const std::string path = program().string();
    const std::string rendererPath = renderer().string();
    const std::string owner = std::to_string(getpid());
    pid_t child = fork();
    if (child == 0) {
      dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
      scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
      if (!filter || seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), seccomp_syscall_resolve_name(call), 0) != 0 ||
          seccomp_load(filter) != 0)
        _exit(125);
      execl(path.c_str(), path.c_str(), rendererPath.c_str(), owner.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    EXPECT_TRUE(exitedWith(waitFor(child, std::chrono::seconds(10)), 69));
  }
}

// Command lines: refused with 64 before anything else happens, or accepted.
struct CommandLineCase {
  const char* name;
  // Placeholders: "{parent}" and "{signed parent}" for the test's pid,
  // "{renderer}" and "{dotted renderer}" for a file that exists.
  std::vector<std::string> arguments;
  int status;
};

// Test listings and failures show the case by its name, not by the
// structure's raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, EndsWithItsStatus) {
  std::vector<std::string> arguments{program().string()};
  for (std::string argument : GetParam().arguments) {
    if (argument == "{parent}") argument = std::to_string(getpid());
    if (argument == "{signed parent}") argument = std::string(1, '+').append(std::to_string(getpid()));
    if (argument == "{renderer}") argument = renderer().string();
    if (argument == "{dotted renderer}")
      argument = (renderer().parent_path() / "." / ".." / renderer().parent_path().filename() /
                  renderer().filename()).string();
    arguments.push_back(argument);
  }
  pid_t child = fork();
  if (child == 0) {
    // End of file on standard input: an accepted command line ends at once with 0.
    dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  EXPECT_TRUE(exitedWith(waitFor(child, std::chrono::seconds(10)), GetParam().status));
}

INSTANTIATE_TEST_SUITE_P(
    Pulsewarden, CommandLine,
    testing::Values(CommandLineCase{"Accepted", {"{renderer}", "{parent}"}, 0},
                    CommandLineCase{"DotComponentsAccepted", {"{dotted renderer}", "{parent}"}, 0},
                    CommandLineCase{"NoArguments", {}, 64}, CommandLineCase{"OneArgument", {"{renderer}"}, 64},
                    CommandLineCase{"ThreeArguments", {"{renderer}", "{parent}", "x"}, 64},
                    CommandLineCase{"MissingRenderer", {"/nonexistent/renderer", "{parent}"}, 64},
                    CommandLineCase{"EmptyPid", {"{renderer}", ""}, 64},
                    CommandLineCase{"SignedPid", {"{renderer}", "{signed parent}"}, 64},
                    CommandLineCase{"TrailingJunk", {"{renderer}", "123x"}, 64},
                    CommandLineCase{"PidOne", {"{renderer}", "1"}, 64},
                    CommandLineCase{"PidZero", {"{renderer}", "0"}, 64},
                    CommandLineCase{"PidTooLarge", {"{renderer}", "2147483648"}, 64},
                    CommandLineCase{"PidHuge", {"{renderer}", "99999999999999999999999"}, 64},
                    CommandLineCase{"NotTheParent", {"{renderer}", "2"}, 64}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

}  // namespace
