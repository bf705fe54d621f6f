/*
 * Runs posted work on a fixed set of threads that share one WorkList. Posting appends an item and
 * wakes one thread; a thread takes items until the list is empty, then sleeps.
 */
#include "core/worker_pool.h"

#include <algorithm>

#include "core/work_list.h"

namespace core {

namespace {

void runWorker(detail::WorkList* state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (!state->items.empty()) {
      state->runFirst(lock);
      continue;
    }
    // Reached only with an empty list, so a stop never drops items still waiting.
    if (state->stopping) return;
    state->wake.wait(lock);
  }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t threads) : state_(std::make_unique<detail::WorkList>()) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back(runWorker, state_.get());
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  // All sleepers must wake to see the flag, or join would wait forever.
  state_->wake.notify_all();
  for (auto& thread : threads_) thread.join();
}

WorkerPool& WorkerPool::shared() {
  static WorkerPool* pool =
      new WorkerPool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8));
  return *pool;
}

void WorkerPool::post(std::function<void()> work) { state_->push(std::move(work)); }

}  // namespace core
