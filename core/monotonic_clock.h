// The real Clock: CLOCK_MONOTONIC, which never steps back and does not count
// time spent suspended. Every process on the machine reads the same clock, so
// its readings may cross process boundaries as numbers. Its reading never
// fails, so nowNanoseconds is never empty. Stateless: one instance serves any
// number of threads.
#pragma once

#include "core/clock.h"

namespace core {

class MonotonicClock final : public Clock {
 public:
  std::optional<int64_t> nowNanoseconds() override;
  void sleepUntil(int64_t deadlineNanoseconds) override;
  void sleepFor(int64_t durationNanoseconds) override;
};

}  // namespace core
