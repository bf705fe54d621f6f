// WorkerPool: a few threads that run posted work in parallel, in no promised
// order. For blocking or long steps (starting and finishing a recording, an
// export) that must not hold up a serial queue.
//
// Threading: post() from any thread. Destruction drains like SerialQueue:
// every item already posted runs, then the threads end; the destructor must
// not run on one of the pool's own threads.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "core/executor.h"

namespace core {

namespace detail {
struct WorkList;
}  // namespace detail

class WorkerPool : public Executor {
 public:
  explicit WorkerPool(std::size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() override;

  // The process-wide pool: as many threads as cores, at least 2 and at most 8.
  // Created on first use and never destroyed, so work may still be posted
  // while static objects are torn down at exit.
  static WorkerPool& shared();

  void post(std::function<void()> work) override;
  std::size_t threadCount() const { return threads_.size(); }

 private:
  std::unique_ptr<detail::WorkList> state_;
  std::vector<std::thread> threads_;
};

}  // namespace core
