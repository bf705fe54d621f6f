#include "core/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>

#include "core/monotonic_clock.h"

namespace core {
namespace {

int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Both clocks are the monotonic clock in nanoseconds: a reading falls between
// two readings of steady_clock (CLOCK_MONOTONIC in libstdc++) taken around it.
// A wrong unit or base (microseconds, the wall clock, boot time) falls outside.
TEST(Clock, ReadsMonotonicUptimeInNanoseconds) {
  MonotonicClock clock;
  const auto uptime = [&] { return *clock.nowNanoseconds(); };
  for (auto read : std::initializer_list<std::function<int64_t()>>{uptime, &hostTimeNanoseconds}) {
    int64_t previous = read();
    for (int i = 0; i < 1000; ++i) {
      int64_t before = steadyNanoseconds();
      int64_t now = read();
      int64_t after = steadyNanoseconds();
      ASSERT_LE(before, now);
      ASSERT_LE(now, after);
      ASSERT_LE(previous, now);
      previous = now;
    }
  }
}

// A sleep lasts at least what it was asked for (a sleep in seconds, or one
// that ignores its argument, returns early); a past deadline returns at once.
TEST(Clock, SleepsLastAtLeastTheirTimeOnTheMonotonicClock) {
  MonotonicClock clock;
  constexpr int64_t pause = 3'000'000;
  int64_t start = *clock.nowNanoseconds();
  clock.sleepFor(pause);
  EXPECT_GE(*clock.nowNanoseconds() - start, pause);

  start = *clock.nowNanoseconds();
  clock.sleepUntil(start + pause);
  EXPECT_GE(*clock.nowNanoseconds(), start + pause);

  start = *clock.nowNanoseconds();
  clock.sleepUntil(start - 10'000'000'000);
  clock.sleepFor(-1);
  EXPECT_LT(*clock.nowNanoseconds() - start, 1'000'000'000);
}

}  // namespace
}  // namespace core
