// Test support for recordings: a wait clock that tests move by hand, waiting
// for a condition with a generous deadline, and counting what a process holds
// (threads, descriptors) to prove an ending leaves nothing behind.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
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

// Entries of a /proc/self folder: "task" for threads, "fd" for descriptors.
inline int countEntries(const char* folder) {
  int n = 0;
  std::error_code error;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path("/proc/self") / folder, error)) {
    ++n;
  }
  return n;
}

}  // namespace recorder::testdata
