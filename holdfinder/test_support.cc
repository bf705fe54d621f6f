#include "holdfinder/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace holdfinder::testing {
namespace {

std::string environmentPath(const char* variable, const char* fallback) {
  const char* value = getenv(variable);
  return value ? value : fallback;
}

pid_t spawnWithPipes(const std::string& program, const std::vector<std::string>& arguments,
                     int standardInput, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (standardInput >= 0) {
    posix_spawn_file_actions_adddup2(&actions, standardInput, STDIN_FILENO);
  } else if (standardInput == kClosedInput) {
    posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

int runWords(std::vector<std::string> words, Platform& platform, Report& output, Report& errors) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return runHoldfinder(static_cast<int>(words.size()), argv.data(), platform, output, errors);
}

std::string binPath(const std::string& name) {
  return environmentPath("COMPANIONS_BIN", "build/bin") + "/" + name;
}

std::string fixturePath(const std::string& name) { return std::string(HOLDFINDER_FIXTURES) + "/" + name; }

RunResult run(const std::string& program, const std::vector<std::string>& arguments, int standardInput,
              double timeoutSeconds) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = spawnWithPipes(program, arguments, standardInput, out[1], err[1]);
  close(out[1]);
  close(err[1]);
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int raw = 0;
  waitpid(pid, &raw, 0);
  result.status = statusOf(raw);
  return result;
}

std::vector<std::string> identityOf(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) throw std::runtime_error("stat " + path);
  return {std::to_string(status.st_dev), std::to_string(status.st_ino)};
}

Holder::Holder(const std::vector<std::string>& commands) {
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> arguments{"holder"};
  arguments.insert(arguments.end(), commands.begin(), commands.end());
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = spawnWithPipes(fixturePath("holdfinder_holder"), arguments, input[0], output[1], devNull);
  close(devNull);
  close(input[0]);
  close(output[1]);
  input_ = input[1];
  std::string line;
  char byte;
  while (read(output[0], &byte, 1) == 1 && byte != '\n') line += byte;
  close(output[0]);
  std::istringstream words(line);
  std::string first;
  ready_ = words >> first && first == "ready";
  for (int fd; words >> fd;) fds_.push_back(fd);
}

Holder::~Holder() {
  if (input_ >= 0) close(input_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "holdfinder-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  chmod(pattern.c_str(), 0755);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name, const std::string& content) const {
  std::string path = path_ + "/" + name;
  std::ofstream(path) << content;
  chmod(path.c_str(), 0644);
  return path;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace holdfinder::testing
