// System: what the service asks of its own operating system apart from the
// desk: the monotonic clock, its parent, and who a process is. The real one
// reads the kernel; tests substitute one to move time on or to hand out a
// recycled process. Main thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace textrelay {

// The triple that tells a process apart from a later one with the same pid.
struct ProcessIdentity {
  pid_t pid = 0;
  uint64_t startSeconds = 0;
  uint64_t startMicros = 0;
  bool operator==(const ProcessIdentity&) const = default;
};

class System {
 public:
  virtual ~System() = default;
  virtual int64_t now() = 0;  // ns of monotonic uptime
  virtual void sleep(int64_t nanoseconds);
  virtual pid_t parentPid() = 0;
  virtual std::optional<ProcessIdentity> identity(pid_t pid) = 0;
};

// The running kernel: CLOCK_MONOTONIC, getppid and /proc.
class HostSystem final : public System {
 public:
  int64_t now() override;
  pid_t parentPid() override;
  std::optional<ProcessIdentity> identity(pid_t pid) override;
};

}  // namespace textrelay
