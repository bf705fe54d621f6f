/*
 * Keeps simulated time as one number behind a lock. Stepped reads and sleeps on the driving thread
 * go through advanceTo, which runs the due actions on the calling thread, while sleeps on other
 * threads wait on a condition variable that is notified whenever the time is set.
 */
#include "core/sim/virtual_clock.h"

#include <algorithm>

namespace core::sim {

std::optional<int64_t> VirtualClock::nowNanoseconds() {
  int64_t step;
  {
    std::lock_guard lock(mutex_);
    step = readStep_;
  }
  // now and advanceTo lock the mutex themselves, so the step is copied out first. A read that then
  // fails has still moved the clock.
  if (step != 0) advanceTo(now() + step);
  std::lock_guard lock(mutex_);
  if (failReads_) return std::nullopt;
  return now_;
}

void VirtualClock::sleepUntil(int64_t deadlineNanoseconds) {
  std::unique_lock lock(mutex_);
  // Negative when the deadline has already passed.
  sleeps_.push_back(deadlineNanoseconds - now_);
  if (std::this_thread::get_id() == driver_) {
    lock.unlock();
    advanceTo(deadlineNanoseconds);
    return;
  }
  ++sleepers_;
  moved_.notify_all();  // for waitForSleepers
  moved_.wait(lock, [&] { return now_ >= deadlineNanoseconds; });
  --sleepers_;
}

void VirtualClock::sleepFor(int64_t durationNanoseconds) {
  int64_t deadline;
  {
    std::lock_guard lock(mutex_);
    deadline = now_ + durationNanoseconds;
  }
  sleepUntil(deadline);
}

int64_t VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::at(int64_t timeNanoseconds, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  actions_.push_back({timeNanoseconds, scheduled_++, std::move(action)});
}

void VirtualClock::jumpTo(int64_t timeNanoseconds) {
  std::lock_guard lock(mutex_);
  now_ = timeNanoseconds;
  jumped_ = true;
  moved_.notify_all();
}

void VirtualClock::failReads(bool fail) {
  std::lock_guard lock(mutex_);
  failReads_ = fail;
}

void VirtualClock::stepEveryRead(int64_t stepNanoseconds) {
  std::lock_guard lock(mutex_);
  readStep_ = stepNanoseconds;
}

void VirtualClock::advanceTo(int64_t timeNanoseconds) {
  std::unique_lock lock(mutex_);
  jumped_ = false;
  for (;;) {
    // An action may schedule more, so the earliest is searched afresh each time.
    auto due = std::min_element(actions_.begin(), actions_.end(), [](const Action& a, const Action& b) {
      return a.time != b.time ? a.time < b.time : a.order < b.order;
    });
    if (due == actions_.end() || due->time > timeNanoseconds) break;
    // An action scheduled for a time already passed runs at the current time.
    now_ = std::max(now_, due->time);
    // Moved out and erased before unlocking, since the action may call at, which can reallocate
    // actions_ and invalidate due.
    auto run = std::move(due->run);
    actions_.erase(due);
    moved_.notify_all();
    lock.unlock();
    run();
    lock.lock();
    // Returning here keeps the time jumpTo set; the max below would raise an earlier one to the
    // target.
    if (jumped_) return;
  }
  now_ = std::max(now_, timeNanoseconds);
  moved_.notify_all();
}

std::vector<int64_t> VirtualClock::sleepsNanoseconds() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

bool VirtualClock::waitForSleepers(size_t count, std::chrono::milliseconds realTimeout) {
  std::unique_lock lock(mutex_);
  return moved_.wait_for(lock, realTimeout, [&] { return sleepers_ >= count; });
}

}  // namespace core::sim
