// Test support for recordings: waiting for a condition with a generous deadline.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace recorder::testdata {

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
