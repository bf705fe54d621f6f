// A MonotonicClock that moves only when a test (or a simulated wait) moves it,
// with actions scheduled at points of virtual time: the simulated world's
// changes ("the owner dies at 5 s") happen exactly when the clock passes them.
// Single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/proc/monotonic_clock.h"

namespace proc::sim {

inline constexpr int64_t kNanosecondsPerSecond = 1000000000;

class VirtualClock final : public MonotonicClock {
 public:
  // Empty while reads are made to fail.
  std::optional<int64_t> nowNanoseconds() override;

  int64_t now() const { return now_; }
  // Runs every action due up to `time` in time order (actions at the same time
  // in the order they were scheduled), each with the clock at its own time,
  // then sets the clock to `time`. Never moves the clock back.
  void advanceTo(int64_t timeNanoseconds);
  void at(int64_t timeNanoseconds, std::function<void()> action);
  // Sets the clock without running actions, backwards too: a clock that steps
  // back. Called from an action, it also ends the advance that ran it.
  void jumpTo(int64_t timeNanoseconds) {
    now_ = timeNanoseconds;
    jumped_ = true;
  }
  void failReads(bool fail) { failReads_ = fail; }

 private:
  struct Action {
    int64_t time;
    uint64_t order;
    std::function<void()> run;
  };

  int64_t now_ = kNanosecondsPerSecond;  // an arbitrary origin, away from 0
  uint64_t scheduled_ = 0;
  std::vector<Action> actions_;
  bool failReads_ = false;
  bool jumped_ = false;
};

}  // namespace proc::sim
