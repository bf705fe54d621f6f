// Executor: somewhere to run work later. SerialQueue (one thread, in order) and
// WorkerPool (a few threads, in any order) are the two kinds; Task's
// resumeOn moves a coroutine onto one.
#pragma once

#include <functional>

namespace core {

class Executor {
 public:
  virtual ~Executor() = default;

  // Runs `work` later on one of this executor's threads: never inside post
  // itself, and post returns without waiting for it. Safe to call from any
  // thread, including the executor's own.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace core
