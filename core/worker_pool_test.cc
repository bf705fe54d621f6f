/*
 * Checks that a pool really runs items side by side and that its destructor finishes the queue
 * first.
 */
#include "core/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace core {
namespace {

using namespace std::chrono_literals;

// Every item waits until all of them are running at once: that only ends when
// the pool really runs `threads` items in parallel.
bool runsInParallel(WorkerPool& pool, int threads) {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0, released = 0;
  for (int i = 0; i < threads; ++i) {
    pool.post([&] {
      std::unique_lock lock(mutex);
      ++arrived;
      changed.notify_all();
      changed.wait_for(lock, 10s, [&] { return arrived == threads; });
      ++released;
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  bool together = changed.wait_for(lock, 10s, [&] { return arrived == threads; });
  // The items use this frame's locals by reference, so it must not return before each has counted
  // itself out. An item stops waiting after 10 s and still counts, so a pool that is too small
  // fails the test instead of hanging it.
  changed.wait(lock, [&] { return released == threads; });
  return together;
}

TEST(WorkerPool, RunsItemsInParallel) {
  WorkerPool pool(3);
  EXPECT_EQ(pool.threadCount(), 3u);
  EXPECT_TRUE(runsInParallel(pool, 3));
  WorkerPool& shared = WorkerPool::shared();
  EXPECT_EQ(&shared, &WorkerPool::shared());
  EXPECT_GE(shared.threadCount(), 2u);
  // Two is the fewest threads the shared pool can have on any machine.
  EXPECT_TRUE(runsInParallel(shared, 2));
}

TEST(WorkerPool, DestructionRunsEverythingAlreadyPosted) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(2);
    for (int i = 0; i < 1000; ++i) pool.post([&] { ran.fetch_add(1, std::memory_order_relaxed); });
  }
  EXPECT_EQ(ran.load(), 1000);
}

}  // namespace
}  // namespace core
