// The clipboard guardian run as the built program, as the host runs it:
// its real standard input and output, its exit status, and the user's
// clipboard on a private simdesk before and after.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/exit_status.h"
#include "core/monotonic_clock.h"
#include "core/json.h"
#include "core/sim/virtual_clock.h"
#include "core/uuid.h"
#include "platform/desk/sim/daemon.h"
#include "platform/desk/sim/paste_client.h"
#include "platform/desk/sim/protocol.h"
#include "textrelay/guardian.h"
#include "textrelay/limits.h"
#include "platform/proc/linux/process_identities.h"

namespace textrelay {
namespace {

using core::Json;

// Longer than the 5 s in which a guardian ends, so running into this limit means a hang and not a
// slow run. It bounds each poll, not the whole line.
constexpr int lineWaitMilliseconds = 10'000;

// Without COMPANIONS_BIN the path is relative, so the tests must then be started from the
// directory that holds build/bin.
std::string program() {
  const char* bin = std::getenv("COMPANIONS_BIN");
  return std::string(bin ? bin : "build/bin") + "/textrelay";
}

// Reads the count the kernel gives in /proc. The prefix "Threads:" is 8 characters and stoi skips
// the blank after it. A process that is already gone has no status file and gives 0, which a
// caller waiting for 2 threads takes as "not yet".
int threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

// The host's ends of a guardian's standard input and output.
class GuardianPipes {
 public:
  // The pipe is a blocking one, so input larger than the pipe holds, such as the 200,000-byte
  // line, waits here until the guardian has read enough of it.
  void send(const std::string& bytes) {
    ASSERT_EQ(write(input_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // The next status line, or nullopt at end of output.
  std::optional<std::string> line() {
    size_t newline;
    // The buffer is searched before reading because one read can bring several lines. If
    // "prepared" and "untouched" arrive together, the first call returns the first and the second
    // stays in buffer_ for the next call.
    while ((newline = buffer_.find('\n')) == std::string::npos) {
      pollfd entry{output_, POLLIN, 0};
      // A timeout gives a text and not nullopt, so a test that expects the end of output fails on
      // a hanging guardian instead of passing.
      if (poll(&entry, 1, lineWaitMilliseconds) <= 0) return std::string("(no line in time)");
      char chunk[4096];
      const ssize_t count = read(output_, chunk, sizeof chunk);
      if (count <= 0) return std::nullopt;
      buffer_.append(chunk, size_t(count));
    }
    std::string line = buffer_.substr(0, newline);
    buffer_.erase(0, newline + 1);
    return line;
  }
  std::string status() {
    auto next = line();
    if (!next) return "(end of output)";
    auto json = core::parseJsonLine(*next);
    if (json && json->is_object() && json->contains("status")) last_ = *json;
    return json && json->is_object() ? json->value("status", *next) : *next;
  }
  // The last line that carried a status, with its other fields. End of output or an unreadable
  // line leaves the earlier one in place.
  const Json& last() const { return last_; }
  void closeInput() {
    if (input_ >= 0) close(input_);
    // The -1 lets the destructor call this again after a test has closed the pipe early; closing
    // the old number twice could hit a descriptor opened since.
    input_ = -1;
  }
  void closeOutput() {
    if (output_ >= 0) close(output_);
    output_ = -1;
  }
 protected:
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
  Json last_;
};

// One guardian run with pipes on both ends. With `orphaned`, it is started
// through a go-between that ends once the guardian has recorded it as its
// parent, so that the parent is no longer the one it started with (this
// process, a subreaper, adopts it).
class GuardianRun : public GuardianPipes {
 public:
  GuardianRun(const std::string& socketPath, bool orphaned = false) {
    int in[2], out[2];
    // Close-on-exec keeps the host's ends out of the guardian. If it inherited in[1], it would
    // hold its own input open and never see the end of it. The dup2 copies below don't carry the
    // flag, so standard input and output survive the exec.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    int reported[2], release[2];
    EXPECT_EQ(pipe2(reported, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
      // Ends the child if the test process dies. The parent check after it covers a parent that
      // died before the prctl took effect. A further fork clears the setting, so the go-between's
      // end doesn't kill an orphaned guardian.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      setenv("SIMDESK_SOCKET", socketPath.c_str(), 1);
      if (orphaned) {
        const pid_t guardian = fork();
        if (guardian != 0) {
          // Only the go-between knows the guardian's pid, and the test needs it to watch and later
          // reap that process, so it goes back through a pipe.
          [[maybe_unused]] ssize_t sent = write(reported[1], &guardian, sizeof guardian);
          // The read below returns when the last write end is closed. The go-between's own copy
          // has to go first, or it would wait for itself.
          close(release[1]);
          char byte;
          [[maybe_unused]] ssize_t got = read(release[0], &byte, 1);  // until the test lets go
          _exit(0);
        }
      }
      const std::string path = program();
      execl(path.c_str(), path.c_str(), "--clipboard-guardian", static_cast<char*>(nullptr));
      // _exit and not exit: the forked copy must not run the test process's exit handlers or flush
      // its buffered output a second time.
      _exit(127);
    }
    close(in[0]);
    // While the test held a copy of the write end, line() would never see the end of output, even
    // after the guardian had ended.
    close(out[1]);
    close(reported[1]);
    close(release[0]);
    input_ = in[1];
    output_ = out[0];
    pid_ = child;
    if (orphaned) {
      pid_t guardian = -1;
      EXPECT_EQ(read(reported[0], &guardian, sizeof guardian), ssize_t(sizeof guardian));
      // The guardian reads its parent first thing, then starts its watchdog
      // thread: with two threads it has its owner, and the go-between may go.
      const int64_t giveUp = *core::MonotonicClock().nowNanoseconds() + 10'000'000'000;
      while (threadsOf(guardian) < 2 && *core::MonotonicClock().nowNanoseconds() < giveUp) usleep(1000);
      close(release[1]);
      // Once the go-between is reaped, the guardian has already been handed to its new parent. A
      // request sent after the constructor therefore meets the changed parent every time.
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      // waitpid works on this pid although this process did not fork it, because SetUpTestSuite
      // made the process a subreaper.
      pid_ = guardian;
    } else {
      close(release[1]);
    }
    close(reported[0]);
  }
  ~GuardianRun() {
    closeInput();
    closeOutput();
    // pid_ is still set when the test did not wait for the end itself, for example after a failed
    // ASSERT. Killing and reaping here leaves no guardian behind to act on the clipboard of the
    // next test.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // The exit status, once the guardian has ended (it ends within its 5 s).
  int exitStatus() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Marks the process as reaped, so the destructor doesn't signal a number the system may have
    // given away again. Call exitStatus() once per run: with -1, waitpid would wait for any child.
    pid_ = -1;
    return core::exitStatusOf(status);
  }
  // Also waits for the end, so the guardian can do nothing more by the time the caller looks at
  // the clipboard.
  void kill9() {
    kill(pid_, SIGKILL);
    exitStatus();
  }

 private:
  pid_t pid_ = -1;
};

// guardian() itself on a thread of this process, on a virtual clock that
// the test moves: the waits of seconds run at once. The watchdog's end of the
// process is recorded instead.
class GuardianThread : public GuardianPipes {
 public:
  GuardianThread(const std::string& socketPath, core::Clock& clock)
      : desk_(desk::sim::PasteClient::connect(socketPath)) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    input_ = in[1];
    output_ = out[0];
    // Started in the constructor's body, after all members exist. lock_ and watchdogEnded_ are
    // declared after thread_, and the watchdog callback uses them.
    thread_ = std::thread([this, &clock, in = in[0], out = out[1]] {
      // One client fills all three parts of the desk. The owner is this process's current parent,
      // so the check for a vanished host finds it unchanged. The callback returns here, unlike in
      // the program, so guardian() goes on until its input ends.
      guardian({in, out, {*desk_, *desk_, *desk_}, processes_, clock, processes_.parentPid(), [this] {
                  std::lock_guard<std::mutex> hold(lock_);
                  watchdogEnded_ = true;
                }});
      close(in);
      // Stands in for the descriptors a process closes when it ends: without it line() would not
      // see the end of output after guardian() returned.
      close(out);
    });
  }
  ~GuardianThread() {
    // The thread has to be joined before the members it uses go away, and a std::thread destroyed
    // while joinable ends the process. Output stays open until then, so the guardian's last status
    // still has a reader.
    join();
    closeOutput();
  }
  // Ends the host's input and waits for guardian() to return.
  void join() {
    // The end of input releases a guardian() that is waiting for a word; joining first could wait
    // forever. A second call does nothing.
    closeInput();
    if (thread_.joinable()) thread_.join();
  }
  bool watchdogEnded() {
    std::lock_guard<std::mutex> hold(lock_);
    return watchdogEnded_;
  }

 private:
  proc::linux_proc::LinuxProcessIdentities processes_;
  std::unique_ptr<desk::sim::PasteClient> desk_;
  std::thread thread_;
  std::mutex lock_;
  bool watchdogEnded_ = false;
};

// One daemon serves the whole suite, while each test gets its own control connection, a reset desk
// and a fresh target process. The target does nothing but exist, so that a request can name a
// running process by its pid and start time.
class GuardianTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Adopts the guardians whose go-between ended, so they are reaped here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    auto started = desk::sim::Daemon::startBuilt();
    ASSERT_TRUE(started) << started.error();
    daemon_ = new desk::sim::Daemon(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
  }
  void SetUp() override {
    // If the daemon did not start in SetUpTestSuite, each test fails here instead of using a null
    // pointer.
    ASSERT_NE(daemon_, nullptr);
    auto control = desk::sim::Control::connect(daemon_->socketPath());
    ASSERT_TRUE(control) << control.error();
    control_.emplace(std::move(*control));
    // Clears what the test before left on the shared daemon, such as refused writes. It has to
    // come before the target is registered, since registrations have to be made again after a
    // reset.
    ctl({{"op", "reset"}});
    target_ = fork();
    if (target_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      while (true) pause();
    }
    ctl({{"op", "app"}, {"pid", target_}});
  }
  void TearDown() override {
    kill(target_, SIGKILL);
    while (waitpid(target_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  // A failed request marks the test as failed but lets it go on, with an empty object in place of
  // the reply.
  Json ctl(const Json& request) {
    auto reply = control_->must(request);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : Json::object();
  }
  std::unique_ptr<GuardianRun> start(bool orphaned = false) {
    return std::make_unique<GuardianRun>(daemon_->socketPath(), orphaned);
  }
  // Builds a valid request line for the target. The start time goes with the pid because a pid
  // alone can be reused by another process. The leading blank in the default text lets a guardian
  // that trims its text be noticed.
  std::string request(const std::string& text = " hello") {
    auto identity = proc::linux_proc::LinuxProcessIdentities().identity(target_);
    EXPECT_TRUE(identity);
    return core::writeJson(Json{{"text", text},
                                {"pid", target_},
                                {"startSeconds", identity->startSeconds},
                                {"startMicros", identity->startMicroseconds}}) +
           "\n";
  }
  // The user's own clipboard: several items, several types, binary data.
  Json userCopies() {
    ctl({{"op", "copy"},
         {"items",
          {{{{"type", "public.utf8-plain-text"}, {"text", "my notes"}}, {{"type", "public.html"}, {"text", "<p>my</p>"}}},
           {{{"type", "public.png"}, {"base64", "iVBORw0KGgoAAAAN/wD+"}}}}}});
    // Returns the clipboard as the daemon reports it and not the items as sent, so later
    // comparisons are like with like. The whole value includes changeCount and shows that nothing
    // was written; "items" alone also matches after a restore.
    return clipboard();
  }
  // "request" at the start of a scripted input stands for request(), and a
  // "+" after it for nothing.
  std::string expand(const std::string& input) {
    if (input.rfind("request", 0) != 0) return input;
    // "request" and the "+" make 8 characters: "request+ok\n" becomes the request line and "ok\n".
    // Plain "request" has 7, and min keeps substr from throwing for a start beyond the end.
    return request() + input.substr(std::min<size_t>(input.size(), 8));
  }
  Json clipboard() { return ctl({{"op", "clipboard"}}); }
  Json keysOfTarget() { return ctl({{"op", "receivedKeys"}, {"pid", target_}})["events"]; }

  // Runs to "ready" and checks what is on the pasteboard then.
  void toReady(GuardianRun& run, const std::string& text = " hello") {
    run.send(request(text));
    ASSERT_EQ(run.status(), "prepared");
    // Taken before "commit" is sent. The budget began earlier, when the guardian started, so its
    // end is at most this moment plus the budget, and more than the paste window must still be
    // left. Both processes read the same monotonic clock, which makes the times comparable.
    const int64_t committed = *core::MonotonicClock().nowNanoseconds();
    run.send("commit\n");
    ASSERT_EQ(run.status(), "ready");
    const Json& ready = run.last();
    marker_ = ready.value("marker", "");
    EXPECT_TRUE(core::Uuid::parse(marker_));
    EXPECT_EQ(core::Uuid::parse(marker_)->text(), marker_) << "lower case";
    const Json now = clipboard();
    EXPECT_EQ(ready["changeCount"], now["changeCount"]);
    // The time travels as a decimal string. The default "0" turns a missing field into a failed
    // comparison below, where an empty string would make stoull throw.
    const uint64_t expiresAt = std::stoull(ready.value("expiresAt", "0"));
    EXPECT_GT(expiresAt, uint64_t(committed) + uint64_t(pasteWindow));
    EXPECT_LE(expiresAt, uint64_t(committed) + uint64_t(guardianBudget));
    // An exact comparison: one item, these five types in this order, nothing else. The
    // org.nspasteboard types are the convention by which programs ask clipboard managers not to
    // keep an item.
    EXPECT_EQ(now["items"], (Json{{{{"type", "public.utf8-plain-text"}, {"base64", base64Of(text)}},
                                   {{"type", std::string(markerType)}, {"base64", base64Of(marker_)}},
                                   {{"type", "org.nspasteboard.TransientType"}, {"base64", ""}},
                                   {{"type", "org.nspasteboard.ConcealedType"}, {"base64", ""}},
                                   {{"type", "org.nspasteboard.AutoGeneratedType"}, {"base64", ""}}}}));
  }
  static std::string base64Of(const std::string& bytes) { return desk::sim::toBase64(bytes); }

  static inline desk::sim::Daemon* daemon_ = nullptr;
  std::optional<desk::sim::Control> control_;
  pid_t target_ = -1;
  std::string marker_;
};

TEST_F(GuardianTest, ArmThenRestoreBringsTheUsersItemsBackByteForByte) {
  const Json before = userCopies();
  auto run = start();
  toReady(*run);
  run->send("arm\n");
  EXPECT_EQ(run->status(), "armed");
  run->send("restore\n");
  EXPECT_EQ(run->status(), "restored");
  EXPECT_EQ(run->line(), std::nullopt);
  EXPECT_EQ(run->exitStatus(), 0);
  // Compares the items without changeCount, because putting them back is itself a change of the
  // pasteboard.
  EXPECT_EQ(clipboard()["items"], before["items"]);
  // The target gets the paste key's key-up, without flags.
  EXPECT_EQ(keysOfTarget(), (Json{{{"key", 9}, {"down", false}, {"flags", 0}}}));
}

// After "ready", how the host goes on decides between restoring and leaving
// only the marker.
TEST_F(GuardianTest, TheEndAfterReady) {
  struct Case {
    const char* name;
    std::string then;
    std::vector<std::string> statuses;
    bool restored;  // else a marker-only item
  };
  // Before "arm" no keystroke can be under way, so both endings restore. After it, nothing but the
  // exact word "restore" does. "restorE" differs in its last letter and "restore-it-all" begins
  // with the right word, so a loose or prefix comparison would show up here.
  const Case cases[] = {
      {"input closed without arm", "", {"restored"}, true},
      {"restore without arm", "restore\n", {"restored"}, true},
      {"arm, then input closed", "arm\n", {"armed", "cleared"}, false},
      {"arm twice", "arm\narm\n", {"armed", "cleared"}, false},
      {"arm, then another word", "arm\nrestorE\n", {"armed", "cleared"}, false},
      {"arm, then a long line", "arm\nrestore-it-all\n", {"armed", "cleared"}, false},
  };
  for (const Case& c : cases) {
    const Json before = userCopies();
    auto run = start();
    toReady(*run);
    run->send(c.then);
    // Bytes already written stay readable after the close, so the guardian still gets the words in
    // c.then before it sees the end of input.
    run->closeInput();
    for (const std::string& status : c.statuses) EXPECT_EQ(run->status(), status) << c.name;
    EXPECT_EQ(run->exitStatus(), 0) << c.name;
    const Json after = clipboard()["items"];
    if (c.restored) {
      EXPECT_EQ(after, before["items"]) << c.name;
    } else {
      // The marker is the one toReady() read from this run's "ready" line, so a leftover from an
      // earlier case would not match.
      EXPECT_EQ(after, (Json{{{{"type", std::string(markerType)}, {"base64", base64Of(marker_)}}}})) << c.name;
    }
  }
}

TEST_F(GuardianTest, AUserCopyAfterReadyIsNeverOverwritten) {
  userCopies();
  auto run = start();
  toReady(*run);
  // This copy moves changeCount past the value the guardian gave with "ready", which is how a
  // newer clipboard can be told from the guardian's own item.
  const Json mine = ctl({{"op", "copy"}, {"items", {{{{"type", "public.utf8-plain-text"}, {"text", "newer"}}}}}});
  run->send("arm\nrestore\n");
  EXPECT_EQ(run->status(), "armed");
  EXPECT_EQ(run->status(), "superseded");
  EXPECT_EQ(run->exitStatus(), 0);
  const Json after = clipboard();
  // An equal count shows that the guardian wrote nothing at all, not even the same items again.
  EXPECT_EQ(after["changeCount"], mine["changeCount"]);
  EXPECT_EQ(after["items"], (Json{{{{"type", "public.utf8-plain-text"}, {"base64", base64Of("newer")}}}}));
}

TEST_F(GuardianTest, AnEmptyClipboardComesBackEmpty) {
  // No userCopies() here: the reset in SetUp left the clipboard empty. Having nothing to put back
  // still counts as "restored".
  auto run = start();
  toReady(*run);
  run->send("restore\n");
  EXPECT_EQ(run->status(), "restored");
  EXPECT_EQ(clipboard()["items"], Json::array());
}

TEST_F(GuardianTest, RefusedWritesBack) {
  // The pasteboard takes the paste item, then refuses everything.
  userCopies();
  auto run = start();
  // The daemon itself starts refusing as soon as it has handled the first writeObjects. The paste
  // item gets through, as toReady() checks, and the restore is refused, with no timing between
  // test and guardian involved.
  ctl({{"op", "when"}, {"request", {{"op", "writeObjects"}}}, {"then", {{"op", "refuseWrites"}, {"refuse", true}}}});
  toReady(*run);
  run->send("restore\n");
  EXPECT_EQ(run->status(), "failed");

  // Refused from the start: "refused", then the clean-up cannot restore.
  ctl({{"op", "reset"}});
  // The reset also dropped the target's registration, so it is made again before the second half.
  ctl({{"op", "app"}, {"pid", target_}});
  userCopies();
  ctl({{"op", "refuseWrites"}, {"refuse", true}});
  auto refused = start();
  refused->send(request() + "commit\n");
  EXPECT_EQ(refused->status(), "prepared");
  EXPECT_EQ(refused->status(), "refused");
  EXPECT_EQ(refused->status(), "failed");
  EXPECT_EQ(refused->exitStatus(), 0);
}

// Standard output closed: nothing can be said, the clipboard still comes back.
TEST_F(GuardianTest, ClosedOutputStillRestores) {
  const Json before = userCopies();
  auto run = start();
  // From here on each status line goes to a pipe without a reader, which by default ends the
  // writer with SIGPIPE. The exit status of 0 below shows that the guardian survives it and
  // finishes the clean-up.
  run->closeOutput();
  // The whole script goes in one write, since there are no statuses to wait for between the words.
  run->send(request() + "commit\nrestore\n");
  EXPECT_EQ(run->exitStatus(), 0);
  const Json after = clipboard();
  EXPECT_EQ(after["items"], before["items"]);
  // Without this, a guardian that did nothing would pass as well.
  EXPECT_GT(after["changeCount"], before["changeCount"]) << "the paste item was there in between";
}

// Until the commit the clipboard is never touched, however the run ends.
TEST_F(GuardianTest, EndsBeforeTheCommitLeaveTheClipboardUntouched) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> statuses;
    int exitStatus;
  };
  // The exit status tells who ended the run: 1 is the watchdog, after 1.5 s without a complete
  // request or commit, and 0 is the guardian itself on a wrong word. "commitX" has no line feed,
  // yet ends with 0, so the wrong byte is enough and no end of line is awaited. Input stays open
  // throughout, so no case ends through a closed pipe.
  const Case cases[] = {
      {"no request within 1.5 s", "", {"untouched"}, 1},
      {"no commit within 1.5 s", "request", {"prepared", "untouched"}, 1},
      {"commit then another byte", "request+commitX", {"prepared", "untouched"}, 0},
      {"COMMIT", "request+COMMIT\n", {"prepared", "untouched"}, 0},
      {"a short word", "request+ok\n", {"prepared", "untouched"}, 0},
      {"a line that never ends", "{\"text\":\"", {"untouched"}, 1},
  };
  for (const Case& c : cases) {
    const Json before = userCopies();
    auto run = start();
    run->send(expand(c.input));
    for (const std::string& status : c.statuses) EXPECT_EQ(run->status(), status) << c.name;
    EXPECT_EQ(run->line(), std::nullopt) << c.name;
    EXPECT_EQ(run->exitStatus(), c.exitStatus) << c.name;
    EXPECT_EQ(clipboard(), before) << c.name;
  }
}

TEST_F(GuardianTest, ProtectedOrUncopyableClipboardsAreRefused) {
  struct Case {
    const char* name;
    Json items;
  };
  // Concealed content is what password managers mark as private. Promised data has not been
  // supplied yet, so there is nothing to copy and later put back. Both are refused before
  // "prepared".
  const Case cases[] = {
      {"concealed", {{{{"type", "public.utf8-plain-text"}, {"text", "pw"}}, {{"type", "org.nspasteboard.ConcealedType"}, {"text", ""}}}}},
      {"promised", {{{{"type", "public.file-url"}, {"promised", true}}}}},
  };
  for (const Case& c : cases) {
    ctl({{"op", "copy"}, {"items", c.items}});
    const Json before = clipboard();
    auto run = start();
    run->send(request());
    EXPECT_EQ(run->status(), "refused") << c.name;
    EXPECT_EQ(run->exitStatus(), 0) << c.name;
    EXPECT_EQ(clipboard(), before) << c.name;
  }
}

TEST_F(GuardianTest, AHostThatIsGoneBeforeTheCheckIsRefused) {
  const Json before = userCopies();
  auto run = start(/*orphaned=*/true);
  run->send(request());
  // The adopting process is alive, so asking whether some parent exists would not be enough: the
  // parent must still be the one recorded at the start.
  EXPECT_EQ(run->status(), "refused");
  EXPECT_EQ(run->exitStatus(), 0);
  EXPECT_EQ(clipboard(), before);
}

// Hostile request lines end the guardian without a word; the clipboard
// stays as it was.
TEST_F(GuardianTest, HostileRequestsEndItSilently) {
  auto identity = proc::linux_proc::LinuxProcessIdentities().identity(target_);
  ASSERT_TRUE(identity);
  // Pid and start time are those of the real target, so in these cases the text or the extra part
  // is the one thing wrong. `extra` lands just before the closing brace: "," gives a trailing
  // comma, and R"(,"id":1)" a fifth key.
  const auto with = [&](const std::string& text, const std::string& extra = "") {
    return R"({"text":)" + text + R"(,"pid":)" + std::to_string(target_) + R"(,"startSeconds":)" +
           std::to_string(identity->startSeconds) + R"(,"startMicros":)" + std::to_string(identity->startMicroseconds) +
           extra + "}\n";
  };
  // Adds quotes without escaping anything, so raw bytes such as 0xFF or NUL reach the guardian's
  // parser as they are.
  const auto quoted = [](std::string text) {
    text.insert(text.begin(), '"');
    text.push_back('"');
    return text;
  };
  struct Case {
    const char* name;
    std::string line;
  };
  // Some literals need care. "\xAE" and "b" are split because b is a hex digit and would join the
  // escape. The NUL case passes its length, 3, since the string would otherwise stop at "a".
  // 4294967296 is 2^32, which would become 0 if cut to 32 bits.
  const Case cases[] = {
      {"not JSON", "paste please\n"},
      {"array", "[1,2]\n"},
      {"trailing comma", with(R"("x")", ",")},
      {"a service request", R"({"id":1,"op":"capture"})" "\n"},
      {"extra key", with(R"("x")", R"(,"id":1)")},
      {"duplicate key", with(R"("x")", R"(,"text":"y")")},
      {"missing key", R"({"text":"x","pid":5,"startSeconds":1})" "\n"},
      {"empty text", with(R"("")")},
      {"numeric text", with("5")},
      {"text of 32,769 bytes", with(quoted(std::string(maximumText + 1, 'a')))},
      {"text with a line feed", with(R"("a\nb")")},
      {"text with a tab", with(R"("a\tb")")},
      {"text with U+0000", with(R"("a\u0000b")")},
      {"text with U+202E", with(quoted("a\xE2\x80\xAE" "b"))},
      {"invalid UTF-8", with(quoted("a\xFF" "b"))},
      {"NUL byte", with(quoted(std::string("a\0b", 3)))},
      {"pid 0", R"({"text":"x","pid":0,"startSeconds":1,"startMicros":1})" "\n"},
      {"pid beyond 32 bits", R"({"text":"x","pid":4294967296,"startSeconds":1,"startMicros":1})" "\n"},
      {"negative start", R"({"text":"x","pid":5,"startSeconds":-1,"startMicros":1})" "\n"},
      {"fractional start", R"({"text":"x","pid":5,"startSeconds":1.5,"startMicros":1})" "\n"},
      {"a line of 200,000 bytes", std::string(maximumLine, ' ') + "\n"},
  };
  for (const Case& c : cases) {
    const Json before = userCopies();
    auto run = start();
    run->send(c.line);
    EXPECT_EQ(run->line(), std::nullopt) << c.name;
    EXPECT_EQ(run->exitStatus(), 0) << c.name;
    EXPECT_EQ(clipboard(), before) << c.name;
  }

  // The other side of the limit: maximumText itself is accepted, one byte more was refused above.
  // No commit follows, and the destructor ends the run.
  auto longest = start();
  longest->send(request(std::string(maximumText, 'a')));
  EXPECT_EQ(longest->status(), "prepared") << "text of exactly 32,768 bytes";
}

// A guardian killed before its commit has changed nothing; killed after it,
// it leaves its paste item behind (it cannot clean up).
TEST_F(GuardianTest, KilledInEachPhase) {
  struct Case {
    const char* name;
    std::string input;
    std::string lastStatus;
    bool untouched;
  };
  const Case cases[] = {
      {"reading the request", "{\"text\"", "", true},
      {"prepared", "request", "prepared", true},
      {"reading the commit", "request+comm", "prepared", true},
      {"ready", "request+commit\n", "ready", false},
      {"armed", "request+commit\narm\n", "armed", false},
  };
  for (const Case& c : cases) {
    const Json before = userCopies();
    auto run = start();
    run->send(expand(c.input));
    if (!c.lastStatus.empty()) {
      std::string status;
      // Passes over earlier statuses, such as "prepared" on the way to "ready", and stops at a
      // text starting with "(" when the output ends or nothing comes in time.
      while ((status = run->status()) != c.lastStatus && status[0] != '(') {
      }
      EXPECT_EQ(status, c.lastStatus) << c.name;
    }
    run->kill9();
    const Json after = clipboard();
    if (c.untouched) {
      EXPECT_EQ(after, before) << c.name;
    } else {
      ASSERT_EQ(after["items"].size(), 1u) << c.name;
      // Looks at the first type of the one item left, which is the pasted text and not the user's
      // "my notes".
      EXPECT_EQ(after["items"][0][0], (Json{{"type", "public.utf8-plain-text"}, {"base64", base64Of(" hello")}}))
          << c.name;
    }
  }
}

// The 5 s budget running out after "ready": unarmed, the user's clipboard
// comes back; armed, only the marker stays.
TEST_F(GuardianTest, TheBudgetRunsOutAfterReady) {
  struct Case {
    const char* name;
    std::string then;
    std::vector<std::string> statuses;
    bool restored;
  };
  const Case cases[] = {
      {"ready, then silence", "", {"restored"}, true},
      {"armed, then silence", "arm\n", {"armed", "cleared"}, false},
  };
  for (const Case& c : cases) {
    const Json before = userCopies();
    core::sim::VirtualClock clock;
    // The clock moves only when the test moves it, so the guardian starts at exactly this time and
    // expiresAt can be checked for equality.
    const int64_t start = clock.now();
    // Declared after the clock, so it is destroyed, and its thread joined, before the clock goes
    // away.
    GuardianThread run(daemon_->socketPath(), clock);
    run.send(request() + "commit\n" + c.then);
    EXPECT_EQ(run.status(), "prepared") << c.name;
    EXPECT_EQ(run.status(), "ready") << c.name;
    EXPECT_EQ(run.last()["expiresAt"], std::to_string(start + guardianBudget)) << c.name;
    // Reads every status but the last before the clock moves. Otherwise the budget could run out
    // before "arm" was handled, and the run would end in "restored" instead of "cleared".
    for (size_t i = 0; i + 1 < c.statuses.size(); ++i) EXPECT_EQ(run.status(), c.statuses[i]) << c.name;
    clock.advanceTo(start + guardianBudget + 1);
    EXPECT_EQ(run.status(), c.statuses.back()) << c.name;
    EXPECT_EQ(run.line(), std::nullopt) << c.name;
    if (c.restored) {
      EXPECT_EQ(clipboard()["items"], before["items"]) << c.name;
    } else {
      EXPECT_EQ(clipboard()["items"].size(), 1u) << c.name;
    }
    // The jump also passed the watchdog's 1.5 s, but the pasteboard had changed by then, so it had
    // to stay silent.
    EXPECT_FALSE(run.watchdogEnded()) << c.name;
  }
}

// The watchdog's 1.5 s are the guardian's clock's: it ends the run when that
// clock passes them before the commit, and never once the pasteboard changed.
TEST_F(GuardianTest, TheWatchdogRunsOnTheGuardiansClock) {
  const Json before = userCopies();
  core::sim::VirtualClock clock;
  const int64_t start = clock.now();
  {
    GuardianThread waiting(daemon_->socketPath(), clock);
    waiting.send(request());
    EXPECT_EQ(waiting.status(), "prepared");
    // Exactly the limit and not one nanosecond more: reaching it is enough for the watchdog.
    clock.advanceTo(start + guardianWatchdogNanoseconds);
    EXPECT_EQ(waiting.status(), "untouched");
    // The status line can arrive before the callback has run. guardian() returns after its
    // watchdog thread is gone, so the flag is final after the join.
    waiting.join();
    EXPECT_TRUE(waiting.watchdogEnded());
  }
  EXPECT_EQ(clipboard(), before);

  // The clock now stands 1.5 s after `start`, and the second guardian counts from there.
  const int64_t later = clock.now();
  GuardianThread committed(daemon_->socketPath(), clock);
  committed.send(request() + "commit\n");
  EXPECT_EQ(committed.status(), "prepared");
  EXPECT_EQ(committed.status(), "ready");
  // "ready" has been read, so the pasteboard has changed before the limit passes. The clock is now
  // just over 1.5 s into the 5 s budget, which leaves the guardian time to take "restore".
  clock.advanceTo(later + guardianWatchdogNanoseconds + 1);
  committed.send("restore\n");
  EXPECT_EQ(committed.status(), "restored");
  EXPECT_FALSE(committed.watchdogEnded());
  EXPECT_EQ(clipboard()["items"], before["items"]);
}

}  // namespace
}  // namespace textrelay
