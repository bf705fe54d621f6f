// Clock: the monotonic clock that deadlines, leases and waits are measured on,
// in nanoseconds of uptime, with sleeping on it. An interface so that logic
// runs on the real clock (core/monotonic_clock.h) or on a virtual one that
// tests move (core/sim/virtual_clock.h); each backend says its threading.
//
// hostTimeNanoseconds is the clock media timestamps are taken on. Capture
// backends stamp frames and sound on CLOCK_MONOTONIC too, so it reads the same
// value as the real Clock today; code keeps them apart so that a backend with
// another time base changes only this function.
#pragma once

#include <cstdint>
#include <optional>

namespace core {

class Clock {
 public:
  virtual ~Clock() = default;
  // Empty when the clock cannot be read.
  virtual std::optional<int64_t> nowNanoseconds() = 0;
  // Returns once the clock has reached `deadlineNanoseconds` (at once when it
  // has already passed).
  virtual void sleepUntil(int64_t deadlineNanoseconds) = 0;
  virtual void sleepFor(int64_t durationNanoseconds) = 0;
};

int64_t hostTimeNanoseconds();

}  // namespace core
