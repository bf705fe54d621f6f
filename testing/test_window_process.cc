/*
 * Starts x11_test_window with pipes on its standard input and output and speaks its line protocol.
 * start() spawns the program and waits for the ready line, which carries the window id; command()
 * writes one line and reads the reply where one is due; end() terminates and reaps the child.
 * readLine() keeps bytes beyond the current line in pending_, so lines that arrive together are
 * handed out one by one.
 */
#include "testing/test_window_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

namespace testbed {

namespace {

constexpr int answerTimeoutMs = 30'000;

}  // namespace

std::string testWindowProgram() {
  if (const char* bin = std::getenv("COMPANIONS_BIN")) return std::string(bin) + "/../tests/x11_test_window";
  // Tests and benchmarks live one folder below the build tree, beside tests/.
  char self[4096];
  // readlink adds no zero byte, so the length bounds the string; /b/bench/run leads to
  // /b/bench/../tests/x11_test_window.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string folder = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string("build/bench/x");
  folder.erase(folder.rfind('/'));
  return folder + "/../tests/x11_test_window";
}

core::Expected<std::unique_ptr<TestWindowProcess>, std::string> TestWindowProcess::start(
    const std::string& display, std::vector<std::string> arguments) {
  int in[2], out[2];
  // Close-on-exec leaves the child only the copies on 0 and 1; a child that also held in[1] would
  // never see the end of its input.
  if (pipe2(in, O_CLOEXEC) != 0) return core::unexpected(std::string("pipe failed"));
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return core::unexpected(std::string("pipe failed"));
  }
  std::string program = testWindowProgram();
  std::vector<std::string> words = {program, "--display", display};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // If the parent kept out[1] open, readLine would see no end of output when the child dies and
  // would wait for its deadline.
  close(in[0]);
  close(out[1]);
  if (failed != 0) {
    close(in[1]);
    close(out[0]);
    return core::unexpected("cannot start " + program);
  }
  // Owned before the first read, so a start that fails below also ends the child.
  std::unique_ptr<TestWindowProcess> process(new TestWindowProcess(pid, in[1], out[0]));
  std::string ready = process->readLine(answerTimeoutMs);
  if (ready.rfind("ready ", 0) != 0) return core::unexpected(std::string("the test window did not come up"));
  process->window_ = static_cast<std::uint32_t>(std::strtoul(ready.c_str() + 6, nullptr, 10));
  return process;
}

TestWindowProcess::~TestWindowProcess() { end(); }

std::string TestWindowProcess::command(const std::string& line) {
  if (input_ < 0) return {};
  std::string text = line + "\n";
  if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
  if (line == "flash" || line.rfind("color ", 0) == 0) return readLine(answerTimeoutMs);
  return {};
}

void TestWindowProcess::end() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Makes a second call do nothing, such as the destructor's after an explicit end().
  pid_ = -1;
  close(input_);
  close(output_);
  input_ = output_ = -1;
}

std::string TestWindowProcess::readLine(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd wait{output_, POLLIN, 0};
    // After a timeout or an interrupted poll the loop goes round again and lets the deadline
    // decide.
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    ssize_t got = read(output_, buffer, sizeof buffer);
    // At the end of output the result is empty, and an unfinished line stays in pending_.
    if (got <= 0) return {};
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace testbed
