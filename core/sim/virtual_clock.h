// A Clock that moves only when a test, or a sleep, moves it: waits of any
// length run at once and exactly, and the simulated world's changes ("the
// owner dies at 5 s") are actions scheduled at points of virtual time that run
// exactly when the clock passes them.
//
// Threading: every method may be called from any thread; the state is behind
// one lock, released while an action runs (so an action may use the clock).
// What a sleep does depends on the thread:
// - on the driving thread (the one that made the clock, normally the test's)
//   a sleep is time passing: it advances the clock to its deadline;
// - on any other thread (a watchdog, a worker) a sleep waits until the clock
//   has reached its deadline, moved by the driving thread's sleeps or by the
//   test's advanceTo. A test that drives a worker's wait therefore calls
//   waitForSleepers, so that it knows the worker is asleep, then advances.
// A waiter wakes once the clock has reached its deadline; the driver may have
// moved it on further by the time the waiter reads it, as a real thread may
// run late. Advance from one thread at a time, and destroy the clock only once
// no thread sleeps on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace core::sim {

inline constexpr int64_t nanosecondsPerSecond = 1'000'000'000;

class VirtualClock final : public Clock {
 public:
  VirtualClock() = default;
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Empty while reads are made to fail. With a read step set, each reading
  // first advances the clock by the step.
  std::optional<int64_t> nowNanoseconds() override;
  void sleepUntil(int64_t deadlineNanoseconds) override;
  void sleepFor(int64_t durationNanoseconds) override;

  // The time, without stepping, whether or not reads fail.
  int64_t now() const;
  // Runs every action due up to `time` in time order (actions at the same time
  // in the order they were scheduled), each with the clock at its own time,
  // then sets the clock to `time` and wakes the sleepers it has reached. Never
  // moves the clock back.
  void advanceTo(int64_t timeNanoseconds);
  void at(int64_t timeNanoseconds, std::function<void()> action);
  // Sets the clock without running actions, backwards too: a clock that steps
  // back. Called from an action, it also ends the advance that ran it.
  void jumpTo(int64_t timeNanoseconds);
  void failReads(bool fail);
  // Every reading advances the clock by `stepNanoseconds` first, as if each
  // look took that long: it runs out the deadline of a loop that waits on
  // something other than this clock.
  void stepEveryRead(int64_t stepNanoseconds);

  // The durations the sleeps asked for, in order (a sleepUntil's is its
  // deadline less the time it was called at).
  std::vector<int64_t> sleepsNanoseconds() const;
  // Whether `count` threads other than the driving one are asleep on the clock
  // within `realTimeout` of real time.
  bool waitForSleepers(size_t count, std::chrono::milliseconds realTimeout);

 private:
  struct Action {
    int64_t time;
    uint64_t order;
    std::function<void()> run;
  };

  mutable std::mutex mutex_;
  std::condition_variable moved_;
  const std::thread::id driver_ = std::this_thread::get_id();
  int64_t now_ = nanosecondsPerSecond;  // an arbitrary origin, away from 0
  uint64_t scheduled_ = 0;
  std::vector<Action> actions_;
  bool failReads_ = false;
  bool jumped_ = false;
  int64_t readStep_ = 0;
  size_t sleepers_ = 0;  // threads waiting in sleepUntil
  std::vector<int64_t> sleeps_;
};

}  // namespace core::sim
