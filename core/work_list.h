// WorkList: the items waiting on an executor, with the lock and the wake-up
// that guard them. Shared by SerialQueue and WorkerPool; not for other use.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace core::detail {

struct WorkList {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> items;  // guarded by mutex
  bool stopping = false;                    // guarded by mutex

  void push(std::function<void()> item) {
    {
      std::lock_guard lock(mutex);
      items.push_back(std::move(item));
    }
    wake.notify_one();
  }

  // With `lock` held on mutex and items not empty: runs the first item with
  // the lock released, and lets go of what the item captured before locking
  // again (its destructors may post more work).
  void runFirst(std::unique_lock<std::mutex>& lock) {
    std::function<void()> item = std::move(items.front());
    items.pop_front();
    lock.unlock();
    item();
    item = nullptr;
    lock.lock();
  }
};

}  // namespace core::detail
