// Test support for recordings: a wait clock that tests move by hand, and
// waiting for a condition with a generous deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "recorder/engine/wait_clock.h"

namespace recorder::testdata {

// Time moves only when a test advances it or a waiting start sleeps on it, so
// an 8-second wait passes at once. Any thread.
class VirtualWaitClock final : public WaitClock {
 public:
  std::optional<int64_t> nowNanoseconds() override { return now_.load(); }
  void sleepFor(int64_t durationNanoseconds) override {
    now_.fetch_add(durationNanoseconds);
    std::this_thread::yield();
  }
  void advance(int64_t nanoseconds) { now_.fetch_add(nanoseconds); }

 private:
  std::atomic<int64_t> now_{1'000'000'000};
};

// Polls `condition` until it holds or `limit` has passed; true when it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace recorder::testdata
