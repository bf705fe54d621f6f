// A clock that never steps back, in nanoseconds from an arbitrary origin. An
// interface so that a loop's timing runs on the real clock
// (linux/monotonic_clock.h) or a virtual one that tests advance
// (sim/virtual_clock.h). Single-threaded.
#pragma once

#include <cstdint>
#include <optional>

namespace proc {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // Empty when the clock cannot be read.
  virtual std::optional<int64_t> nowNanoseconds() = 0;
};

}  // namespace proc
