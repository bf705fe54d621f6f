/*
 * Runs scheduled actions in order of time as the clock moves forward, stopping early if one of
 * them jumps the clock.
 */
#include "platform/proc/sim/virtual_clock.h"

#include <algorithm>

namespace proc::sim {

std::optional<int64_t> VirtualClock::nowNanoseconds() {
  if (failReads_) return std::nullopt;
  return now_;
}

void VirtualClock::at(int64_t timeNanoseconds, std::function<void()> action) {
  actions_.push_back({timeNanoseconds, scheduled_++, std::move(action)});
}

void VirtualClock::advanceTo(int64_t timeNanoseconds) {
  jumped_ = false;
  for (;;) {
    // An action may schedule more, so the earliest is searched afresh each time.
    auto due = std::min_element(actions_.begin(), actions_.end(), [](const Action& a, const Action& b) {
      return a.time != b.time ? a.time < b.time : a.order < b.order;
    });
    if (due == actions_.end() || due->time > timeNanoseconds) break;
    // An action scheduled in the past runs at the current time, so the clock does not go back.
    now_ = std::max(now_, due->time);
    // Taken out and erased before it runs, since the action may call at() and reallocate the
    // vector.
    auto run = std::move(due->run);
    actions_.erase(due);
    run();
    if (jumped_) return;
  }
  now_ = std::max(now_, timeNanoseconds);
}

}  // namespace proc::sim
