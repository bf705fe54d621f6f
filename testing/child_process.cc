/*
 * Runs a program as a child process for a test, which can feed it input, read its output under
 * time limits and collect its status. The constructor prepares the streams, forks and executes;
 * the parent keeps its pipe ends in input_, output_ and errors_, where -1 means there is none.
 * Bytes read beyond a line wait in pending_, which the reading methods use up before they read
 * more. pid_ becomes -1 once the child is collected, so later calls cannot hit a reused process
 * number.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/exit_status.h"
#include "core/write_all.h"

extern char** environ;

namespace testbed {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as no limit.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// Resetting the caller's variable makes a second close harmless, even if the number has been
// reused by then.
void closeDescriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One end of a standard stream, opened before the fork: `child` becomes the
// stream in the child, `parent` (for a pipe) stays with the test.
struct Ends {
  // Left at -1, the child keeps the stream it inherits.
  int child = -1;
  int parent = -1;
  // False when the descriptor belongs to the caller, so that the parent does not close it after
  // the fork.
  bool ownsChild = true;
  bool closedInChild = false;
};

Ends open(const Stream& stream, bool forInput) {
  Ends ends;
  switch (stream.kind) {
    case Stream::Kind::pipe: {
      int fds[2];
      // Close-on-exec keeps spare pipe ends out of the new program. If it held the writing end of
      // its own input, it would never see the end of that input.
      if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      ends.child = forInput ? fds[0] : fds[1];
      ends.parent = forInput ? fds[1] : fds[0];
      break;
    }
    case Stream::Kind::null:
      ends.child = ::open("/dev/null", (forInput ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (ends.child < 0) throw std::runtime_error("/dev/null");
      break;
    case Stream::Kind::file:
      ends.child = ::open(stream.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (ends.child < 0) throw std::runtime_error("cannot create " + stream.path);
      break;
    case Stream::Kind::descriptor:
      ends.child = stream.fd;
      ends.ownsChild = false;
      break;
    case Stream::Kind::inherit:
      ends.ownsChild = false;
      break;
    case Stream::Kind::closed:
      ends.ownsChild = false;
      ends.closedInChild = true;
      break;
  }
  return ends;
}

// In the child: `from` becomes descriptor `to`, open across exec.
void become(int from, int to) {
  if (from < 0) return;
  // Copies made by dup2() survive exec, but dup2() onto the same number does nothing, so the flag
  // has to be cleared by hand.
  if (from == to) {
    fcntl(to, F_SETFD, 0);
  } else {
    dup2(from, to);
  }
}

}  // namespace

std::string builtProgram(const std::string& name) {
  const char* bin = std::getenv("COMPANIONS_BIN");
  return std::string(bin ? bin : "build/bin") + "/" + name;
}

// Gives the raw waitpid() status, and nothing if the process is still running or is not a child of
// the caller.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return std::nullopt;  // never -1 or 0, which name whole groups
  // A pidfd turns readable when the process ends, whoever its parent is now.
  const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    const auto deadline = Clock::now() + timeout;
    pollfd ended{pidfd, POLLIN, 0};
    // A signal restarts the poll with the time that is left, so signals do not stretch the
    // deadline.
    while (poll(&ended, 1, millisecondsUntil(deadline)) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
  }
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) return status;
  return std::nullopt;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           ChildOptions options)
    : endsAtEndOfInput_(options.endsAtEndOfInput) {
  std::vector<char*> argv;
  // The pointers lead into the caller's strings. The program path is not added, so the first
  // argument is what the child sees as argv[0].
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) {
    bool kept = true;
    for (const std::string& name : options.unset) {
      // The check for '=' makes the whole name count: unsetting AB drops "AB=1" but keeps "ABC=1".
      kept = kept && !(std::strncmp(*entry, name.c_str(), name.size()) == 0 && (*entry)[name.size()] == '=');
    }
    if (kept) environment.push_back(*entry);
  }
  environment.push_back(nullptr);

  // Everything is prepared before fork(), since memory allocation in the child could block on a
  // lock that another thread held.
  const Ends streams[3] = {open(options.input, true), open(options.output, false), open(options.errors, false)};
  pid_ = fork();
  if (pid_ == 0) {
    for (int fd = 0; fd < 3; ++fd) {
      if (streams[fd].closedInChild) {
        ::close(fd);
      } else {
        become(streams[fd].child, fd);
      }
    }
    if (options.inChild) options.inChild();
    execve(program.c_str(), argv.data(), environment.data());
    // Reached only if execve() fails. _exit() skips the exit handlers and buffered output copied
    // from the parent.
    _exit(127);
  }
  // If the parent kept the child's ends, reading the output would never reach its end.
  for (const Ends& ends : streams) {
    if (ends.ownsChild && ends.child >= 0) ::close(ends.child);
  }
  if (pid_ < 0) {
    for (const Ends& ends : streams) {
      if (ends.parent >= 0) ::close(ends.parent);
    }
    throw std::runtime_error("cannot start " + program);
  }
  input_ = streams[0].parent;
  output_ = streams[1].parent;
  errors_ = streams[2].parent;
}

ChildProcess::~ChildProcess() {
  closeInput();
  closeOutput();
  closeDescriptor(errors_);
  if (pid_ <= 0) return;
  // A child marked to end at end of input is left to exit by itself. The wait below has no limit,
  // so the mark suits only programs that do stop then.
  if (!endsAtEndOfInput_) ::kill(pid_, SIGKILL);
  wait();
}

bool ChildProcess::write(std::string_view bytes) { return input_ >= 0 && core::writeAll(input_, bytes); }

void ChildProcess::closeInput() { closeDescriptor(input_); }

void ChildProcess::closeOutput() { closeDescriptor(output_); }

// With "a\nb" pending this returns "a" and keeps "b". An unfinished line stays in pending_ on
// timeout or end of output.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    if (output_ < 0) return std::nullopt;
    pollfd ready{output_, POLLIN, 0};
    const int polled = poll(&ready, 1, millisecondsUntil(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t count = ::read(output_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    pending_.append(buffer, size_t(count));
  }
}

std::string ChildProcess::readUntilQuiet(std::chrono::milliseconds quiet) {
  std::string text = std::move(pending_);
  pending_.clear();
  if (output_ < 0) return text;
  pollfd ready{output_, POLLIN, 0};
  char buffer[4096];
  // The quiet time starts afresh after each chunk, so it does not limit the total time.
  while (poll(&ready, 1, int(quiet.count())) > 0) {
    const ssize_t count = ::read(output_, buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, size_t(count));
  }
  return text;
}

// Leaves input_ open: a program that reads to the end of its input needs closeInput() first, or it
// runs into the timeout.
Finished ChildProcess::finish(std::chrono::milliseconds timeout) {
  Finished finished;
  finished.out = std::move(pending_);
  pending_.clear();
  const auto deadline = Clock::now() + timeout;
  struct Source {
    // A reference, so that closing a source sets the member itself to -1 and lets the loop end.
    int& fd;
    std::string& text;
  } sources[2] = {{output_, finished.out}, {errors_, finished.err}};
  while (output_ >= 0 || errors_ >= 0) {
    if (Clock::now() >= deadline) {
      finished.timedOut = true;
      kill(SIGKILL);
      break;
    }
    // Both pipes are watched together because a child blocked on a full one would never finish the
    // other. poll() skips an entry whose descriptor is -1.
    pollfd fds[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
    if (poll(fds, 2, millisecondsUntil(deadline)) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sources[i].text.append(buffer, size_t(count));
      } else if (!(count < 0 && errno == EINTR)) {
        closeDescriptor(sources[i].fd);
      }
    }
  }
  closeOutput();
  closeDescriptor(errors_);
  finished.status = wait();
  return finished;
}

void ChildProcess::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

// Returns -1 if there is no child left to collect.
int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return core::exitStatusOf(status);
}

// Unlike wait(), passes on the raw status without exitStatusOf().
std::optional<int> ChildProcess::waitStatus(std::chrono::milliseconds timeout) {
  auto status = waitFor(pid_, timeout);
  if (status) pid_ = -1;
  return status;
}

}  // namespace testbed
