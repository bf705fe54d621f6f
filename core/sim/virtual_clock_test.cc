// The virtual clock keeps time as the simulated world needs it: actions at
// their own times, a clock that steps back or cannot be read, sleeps that are
// time passing on the driving thread and waits on any other.
#include "core/sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace core::sim {
namespace {

using namespace std::chrono_literals;

constexpr int64_t millisecond = 1'000'000;

TEST(VirtualClock, RunsActionsInTimeOrderEachAtItsOwnTime) {
  VirtualClock clock;
  const int64_t start = clock.now();
  std::vector<int64_t> ran;
  clock.at(start + 30 * millisecond, [&] { ran.push_back(clock.now()); });
  clock.at(start + 10 * millisecond, [&] {
    ran.push_back(clock.now());
    // Scheduled from an action and already due: runs in the same advance.
    clock.at(start + 20 * millisecond, [&] { ran.push_back(clock.now()); });
  });
  clock.at(start + 90 * millisecond, [&] { ran.push_back(clock.now()); });
  clock.advanceTo(start + 50 * millisecond);
  EXPECT_EQ(ran, (std::vector<int64_t>{start + 10 * millisecond, start + 20 * millisecond, start + 30 * millisecond}));
  EXPECT_EQ(clock.now(), start + 50 * millisecond);
  clock.advanceTo(start);
  EXPECT_EQ(clock.now(), start + 50 * millisecond) << "an advance never moves the clock back";
}

TEST(VirtualClock, StepsBackFailsReadsAndStepsOnEveryReading) {
  VirtualClock clock;
  const int64_t start = clock.now();
  bool later = false;
  clock.at(start + 10 * millisecond, [&] { clock.jumpTo(start - 5 * millisecond); });
  clock.at(start + 20 * millisecond, [&] { later = true; });
  clock.advanceTo(start + 30 * millisecond);
  EXPECT_EQ(clock.now(), start - 5 * millisecond);
  EXPECT_FALSE(later) << "a jump ends the advance that ran it";

  clock.failReads(true);
  EXPECT_EQ(clock.nowNanoseconds(), std::nullopt);
  clock.failReads(false);
  clock.stepEveryRead(250 * millisecond);
  EXPECT_EQ(clock.nowNanoseconds(), start + 245 * millisecond);
  EXPECT_TRUE(later) << "a reading's step runs the actions it passes";
  EXPECT_EQ(clock.nowNanoseconds(), start + 495 * millisecond);
}

TEST(VirtualClock, SleepOnTheDrivingThreadIsTimePassing) {
  VirtualClock clock;
  const int64_t start = clock.now();
  std::vector<int64_t> ran;
  clock.at(start + 5 * millisecond, [&] { ran.push_back(clock.now()); });
  clock.sleepFor(2 * millisecond);
  clock.sleepUntil(start + 8 * millisecond);
  clock.sleepUntil(start);  // already passed
  EXPECT_EQ(clock.now(), start + 8 * millisecond);
  EXPECT_EQ(ran, std::vector<int64_t>{start + 5 * millisecond});
  EXPECT_EQ(clock.sleepsNanoseconds(), (std::vector<int64_t>{2 * millisecond, 6 * millisecond, -8 * millisecond}));
}

// A watchdog thread sleeping 1.5 s beside a loop of 10 ms sleeps on the driving
// thread: it wakes when the loop's sleeps carry the clock to its deadline, not
// a step before.
TEST(VirtualClock, SleepOnAnotherThreadWaitsForTheDriversTime) {
  VirtualClock clock;
  const int64_t start = clock.now();
  std::atomic<int64_t> wokeAt{0};
  std::thread watchdog([&] {
    clock.sleepUntil(start + 1500 * millisecond);
    wokeAt = clock.now();
  });
  ASSERT_TRUE(clock.waitForSleepers(1, 60s));
  for (int pass = 0; pass < 149; ++pass) clock.sleepFor(10 * millisecond);
  EXPECT_EQ(wokeAt, 0) << "woke before its deadline";
  EXPECT_TRUE(clock.waitForSleepers(1, 60s));
  clock.sleepFor(10 * millisecond);
  watchdog.join();
  EXPECT_EQ(wokeAt, start + 1500 * millisecond);
}

// A worker's 8 s wait, driven by the test thread's advance once it sleeps.
TEST(VirtualClock, TestAdvancesAWorkersWait) {
  VirtualClock clock;
  const int64_t start = clock.now();
  std::atomic<bool> woke{false};
  std::thread worker([&] {
    clock.sleepFor(8000 * millisecond);
    woke = true;
  });
  ASSERT_TRUE(clock.waitForSleepers(1, 60s));
  clock.advanceTo(start + 7999 * millisecond);
  EXPECT_TRUE(clock.waitForSleepers(1, 60s)) << "woke before its deadline";
  clock.advanceTo(start + 8000 * millisecond);
  worker.join();
  EXPECT_TRUE(woke);
  EXPECT_FALSE(clock.waitForSleepers(1, 0ms));
}

}  // namespace
}  // namespace core::sim
