/*
 * Answers waits in real time, reading core::MonotonicClock and blocking the calling thread to
 * sleep.
 */
#include "recorder/engine/wait_clock.h"

#include <chrono>
#include <thread>

#include "core/monotonic_clock.h"

namespace recorder {

std::optional<int64_t> UptimeClock::nowNanoseconds() { return core::MonotonicClock().nowNanoseconds(); }

void UptimeClock::sleepFor(int64_t durationNanoseconds) {
  // Can sleep longer than asked, so callers must reread the clock.
  std::this_thread::sleep_for(std::chrono::nanoseconds(durationNanoseconds));
}

}  // namespace recorder
