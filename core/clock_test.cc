#include "core/clock.h"

#include <gtest/gtest.h>

#include <chrono>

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
  for (auto read : {&uptimeNanoseconds, &hostTimeNanoseconds}) {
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

}  // namespace
}  // namespace core
