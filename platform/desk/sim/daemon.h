// Daemon: one simdesk process started for a test or a benchmark, with a
// private socket, and a control connection to script it. Stopping it (or
// destroying this) signals that process by its own pid and reaps it; the
// daemon is also told to end if the starting thread's process dies first.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/expected.h"
#include "core/json.h"

namespace desk::sim {

class Daemon {
 public:
  // Starts `program` (the simdesk executable) and waits for its "ready" line.
  static core::Expected<Daemon, std::string> start(const std::string& program);
  // The simdesk of this build, found through COMPANIONS_BIN (build/bin when unset).
  static core::Expected<Daemon, std::string> startBuilt();
  Daemon(Daemon&& other) noexcept;
  Daemon& operator=(Daemon&&) = delete;
  ~Daemon();

  const std::string& socketPath() const { return socketPath_; }
  pid_t pid() const { return pid_; }
  void stop();

 private:
  Daemon(pid_t pid, std::string directory, std::string socketPath)
      : pid_(pid), directory_(std::move(directory)), socketPath_(std::move(socketPath)) {}
  pid_t pid_ = -1;
  std::string directory_;
  std::string socketPath_;
};

// A control connection: one request line, one reply line. Not thread-safe.
class Control {
 public:
  static core::Expected<Control, std::string> connect(const std::string& socketPath);
  Control(Control&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Control& operator=(Control&&) = delete;
  ~Control();

  // The daemon's reply, or {"ok":false,"reason":...} when the connection failed.
  core::Json call(const core::Json& request);
  // call() that expects "ok": returns the reply, or an error naming the request.
  core::Expected<core::Json, std::string> must(const core::Json& request);

 private:
  explicit Control(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::string input_;
};

}  // namespace desk::sim
