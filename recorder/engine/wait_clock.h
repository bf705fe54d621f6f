// WaitClock: the monotonic clock the recorder's waits are measured on (the 8 s
// for a first camera picture or a first screen frame), with sleeping on it, so
// that tests run those waits on virtual time. Media timestamps are not taken
// from it: they stay on core::hostTimeNanoseconds.
#pragma once

#include <cstdint>
#include <optional>

namespace recorder {

class WaitClock {
 public:
  virtual ~WaitClock() = default;
  // Empty when the clock cannot be read.
  virtual std::optional<int64_t> nowNanoseconds() = 0;
  virtual void sleepFor(int64_t durationNanoseconds) = 0;
};

// CLOCK_MONOTONIC and a real sleep. Stateless; any thread.
class UptimeClock final : public WaitClock {
 public:
  std::optional<int64_t> nowNanoseconds() override;
  void sleepFor(int64_t durationNanoseconds) override;
};

}  // namespace recorder
