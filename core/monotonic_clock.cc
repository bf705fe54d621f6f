#include "core/monotonic_clock.h"

#include <time.h>

#include <cerrno>

namespace core {
namespace {

constexpr int64_t nanosecondsPerSecond = 1'000'000'000;

timespec toTimespec(int64_t nanoseconds) {
  return {static_cast<time_t>(nanoseconds / nanosecondsPerSecond),
          static_cast<long>(nanoseconds % nanosecondsPerSecond)};
}

}  // namespace

std::optional<int64_t> MonotonicClock::nowNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for a clock the kernel always has
  return static_cast<int64_t>(now.tv_sec) * nanosecondsPerSecond + now.tv_nsec;
}

void MonotonicClock::sleepUntil(int64_t deadlineNanoseconds) {
  if (deadlineNanoseconds <= 0) return;
  // An absolute deadline: a signal that interrupts the sleep does not stretch it.
  const timespec deadline = toTimespec(deadlineNanoseconds);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void MonotonicClock::sleepFor(int64_t durationNanoseconds) {
  if (durationNanoseconds <= 0) return;
  timespec left = toTimespec(durationNanoseconds);
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace core
