#include "core/clock.h"

#include <time.h>

namespace core {
namespace {

int64_t readClock(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);  // cannot fail for a clock the kernel always has
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

int64_t uptimeNanoseconds() { return readClock(CLOCK_MONOTONIC); }
int64_t hostTimeNanoseconds() { return readClock(CLOCK_MONOTONIC); }

}  // namespace core
