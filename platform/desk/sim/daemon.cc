/*
 * Runs the simdesk executable as a child process and talks to it over a Unix socket. Starting
 * makes a private directory, forks, and blocks until the child prints its ready line into a pipe;
 * stopping terminates and reaps the child before removing the socket and directory. A control
 * connection sends one JSON line per request and reads lines until one is a reply rather than an
 * event.
 */
#include "platform/desk/sim/daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/unix_socket.h"

namespace desk::sim {

core::Expected<Daemon, std::string> Daemon::start(const std::string& program) {
  // A short private directory: socket paths must fit in 108 bytes.
  std::string directory = (std::filesystem::temp_directory_path() / "simdesk-XXXXXX").string();
  if (!mkdtemp(directory.data())) return core::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  std::string socketPath = directory + "/desk";
  int ready[2];
  // Both ends close on exec; the program keeps just the copy dup2 places on its standard output,
  // since dup2 does not copy that flag.
  if (pipe2(ready, O_CLOEXEC) < 0) return core::unexpected(std::string("pipe: ") + std::strerror(errno));
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return core::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come, so the child checks
    // for itself.
    if (getppid() != parent) _exit(70);
    dup2(ready[1], STDOUT_FILENO);
    execl(program.c_str(), program.c_str(), "--socket", socketPath.c_str(), static_cast<char*>(nullptr));
    _exit(69);
  }
  // While the parent held this write end, a child that exits silently would not produce end of
  // file, and the loop below would hang.
  close(ready[1]);
  Daemon daemon(pid, directory, socketPath);
  std::string line;
  char byte;
  while (line.size() < 64 && read(ready[0], &byte, 1) == 1 && byte != '\n') line.push_back(byte);
  close(ready[0]);
  // The local daemon already owns child and directory, so its destructor cleans up on this return.
  if (line != "ready") return core::unexpected("simdesk did not start: " + program);
  return daemon;
}

core::Expected<Daemon, std::string> Daemon::startBuilt() {
  const char* bin = std::getenv("COMPANIONS_BIN");
  return start(std::string(bin ? bin : "build/bin") + "/simdesk");
}

Daemon::Daemon(Daemon&& other) noexcept
    : pid_(other.pid_), directory_(std::move(other.directory_)), socketPath_(std::move(other.socketPath_)) {
  // With both fields emptied, the destructor of the moved-from object neither signals the child
  // nor removes the directory.
  other.pid_ = -1;
  other.directory_.clear();
}

Daemon::~Daemon() { stop(); }

void Daemon::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (!directory_.empty()) {
    unlink(socketPath_.c_str());
    rmdir(directory_.c_str());
    directory_.clear();
  }
}

core::Expected<Control, std::string> Control::connect(const std::string& socketPath) {
  const int fd = core::connectUnixSocket(socketPath);
  if (fd < 0) return core::unexpected("cannot connect to " + socketPath);
  return Control(fd);
}

Control::~Control() {
  if (fd_ >= 0) close(fd_);
}

core::Json Control::call(const core::Json& request) {
  const core::Json failed{{"ok", false}, {"reason", "control connection failed"}};
  const std::string line = core::writeJson(request) + '\n';
  // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE; a partial send counts as
  // failure too.
  if (fd_ < 0 || send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return failed;
  while (true) {
    size_t newline;
    while ((newline = input_.find('\n')) == std::string::npos) {
      char buffer[4096];
      const ssize_t count = read(fd_, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return failed;
      input_.append(buffer, size_t(count));
    }
    auto reply = core::parseJsonLine(std::string_view(input_).substr(0, newline));
    // Bytes after the newline stay in input_, because one read may deliver several lines.
    input_.erase(0, newline + 1);
    if (!reply) return failed;
    if (!reply->contains("event")) return *reply;  // state pushes are for desk clients
  }
}

core::Expected<core::Json, std::string> Control::must(const core::Json& request) {
  core::Json reply = call(request);
  if (reply.value("ok", false)) return reply;
  return core::unexpected(core::writeJson(request) + " -> " + reply.value("reason", std::string("?")));
}

}  // namespace desk::sim
