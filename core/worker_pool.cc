#include "core/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace core {

namespace detail {

struct PoolState {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> work;
  bool stopping = false;
};

}  // namespace detail

namespace {

void runWorker(detail::PoolState* state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (!state->work.empty()) {
      std::function<void()> item = std::move(state->work.front());
      state->work.pop_front();
      lock.unlock();
      item();
      item = nullptr;  // release what it captured before taking the lock again
      lock.lock();
      continue;
    }
    if (state->stopping) return;
    state->wake.wait(lock);
  }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t threads) : state_(std::make_unique<detail::PoolState>()) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back(runWorker, state_.get());
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (auto& thread : threads_) thread.join();
}

WorkerPool& WorkerPool::shared() {
  static WorkerPool* pool =
      new WorkerPool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8));
  return *pool;
}

void WorkerPool::post(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mutex);
    state_->work.push_back(std::move(work));
  }
  state_->wake.notify_one();
}

}  // namespace core
