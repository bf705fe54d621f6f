/*
 * Gives CLOCK_MONOTONIC as one count of nanoseconds; a failed clock call gives no value rather
 * than zero.
 */
#include "platform/proc/linux/monotonic_clock.h"

#include <ctime>

namespace proc::linux_proc {

std::optional<int64_t> LinuxMonotonicClock::nowNanoseconds() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return std::nullopt;
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace proc::linux_proc
