#include "core/serial_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Lets at least `ticks` runs of a 1 ms probe timer pass on `queue`. Timers on
// one queue fire in deadline order, so any timer due before the last probe run
// has had its chance to fire by the time this returns.
void letTicksPass(SerialQueue& queue, int ticks) {
  std::mutex mutex;
  std::condition_variable changed;
  int seen = 0;
  auto probe = queue.scheduleRepeating(1ms, [&] {
    std::lock_guard lock(mutex);
    ++seen;
    changed.notify_one();
  });
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return seen >= ticks + 1; });  // the first run is at once
  lock.unlock();
  probe->cancel();
  ASSERT_TRUE(queue.sync([] {}));  // the probe's last run is over
}

TEST(SerialQueue, RunsItemsInPostingOrderOnOneThreadOfItsOwn) {
  SerialQueue queue("test.order");
  EXPECT_EQ(queue.label(), "test.order");
  EXPECT_FALSE(queue.isCurrent());
  std::vector<int> order;  // touched only on the queue
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 1000; ++i) {
    queue.async([&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      EXPECT_TRUE(queue.isCurrent());
    });
  }
  // sync comes after everything posted before it.
  auto seen = queue.sync([&] { return order; });
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ((*seen)[i], i);
  auto queueThread = queue.sync([&] { return std::this_thread::get_id(); });
  EXPECT_NE(*queueThread, std::this_thread::get_id());
  for (auto id : threads) EXPECT_EQ(id, *queueThread);
}

TEST(SerialQueue, SyncRefusesWhatWouldDeadlock) {
  SerialQueue a("test.a");
  SerialQueue b("test.b");
  // From its own thread.
  auto own = a.sync([&] { return a.sync([] { return 1; }); });
  ASSERT_TRUE(own);
  ASSERT_FALSE(*own);
  EXPECT_NE(own->error().reason.find("test.a"), std::string::npos);
  // Back onto a queue that is waiting for us: a -> b -> a.
  auto cycle = a.sync([&] { return b.sync([&] { return a.sync([] { return 1; }).has_value(); }); });
  ASSERT_TRUE(cycle);
  ASSERT_TRUE(*cycle);
  EXPECT_FALSE(**cycle);
  // Nesting without a cycle is fine, and void works.
  auto nested = a.sync([&] { return b.sync([] { return 7; }).value(); });
  EXPECT_EQ(*nested, 7);
  int touched = 0;
  EXPECT_TRUE(b.sync([&] { touched = 1; }));
  EXPECT_EQ(touched, 1);
}

TEST(SerialQueue, SyncRethrowsAndTheQueueGoesOn) {
  SerialQueue queue("test.throw");
  EXPECT_THROW((void)queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(*queue.sync([] { return 2; }), 2);
}

TEST(SerialQueue, TimerFiresOnItsGridAndCollapsesMissedRuns) {
  SerialQueue queue("test.grid");
  constexpr auto interval = 10ms;
  std::vector<Clock::time_point> fired;  // touched only on the queue
  std::promise<void> fourRuns;
  Clock::time_point start = Clock::now();
  std::mutex handleMutex;  // the first run may come before the handle is stored
  std::shared_ptr<RepeatingTimer> timer;
  {
    std::lock_guard lock(handleMutex);
    timer = queue.scheduleRepeating(interval, [&] {
      fired.push_back(Clock::now());
      if (fired.size() == 1) std::this_thread::sleep_for(35ms);  // a run that overshoots 3 deadlines
      if (fired.size() == 4) {
        std::lock_guard lock(handleMutex);
        timer->cancel();
        fourRuns.set_value();
      }
    });
  }
  fourRuns.get_future().wait();
  letTicksPass(queue, 3);
  auto runs = queue.sync([&] { return fired; });
  ASSERT_EQ(runs->size(), 4u);  // nothing after cancel
  // Never early; the three deadlines missed during the slow run give one run,
  // and the next one waits for the grid point at 40 ms instead of bursting.
  EXPECT_GE((*runs)[1] - start, interval);
  EXPECT_GE((*runs)[2] - start, 4 * interval);
  EXPECT_GE((*runs)[3] - start, 5 * interval);
  EXPECT_TRUE(timer->cancelled());
}

TEST(SerialQueue, TimerStopsWhenCancelledOrDropped) {
  SerialQueue queue("test.cancel");
  int cancelledRuns = 0, droppedRuns = 0;  // touched only on the queue
  auto cancelled = queue.scheduleRepeating(1ms, [&] { ++cancelledRuns; });
  auto dropped = queue.scheduleRepeating(1ms, [&] { ++droppedRuns; });
  letTicksPass(queue, 3);
  cancelled->cancel();
  cancelled->cancel();
  dropped.reset();
  auto before = queue.sync([&] { return std::pair(cancelledRuns, droppedRuns); });
  EXPECT_GE(before->first, 1);
  EXPECT_GE(before->second, 1);
  letTicksPass(queue, 5);
  EXPECT_EQ(*queue.sync([&] { return std::pair(cancelledRuns, droppedRuns); }), *before);
  EXPECT_TRUE(cancelled->cancelled());
  EXPECT_TRUE(queue.scheduleRepeating(0ms, [] {})->cancelled());
}

TEST(SerialQueue, WeakTimerNeverKeepsItsTargetAndStopsWhenItGoes) {
  struct Target {
    int runs = 0;
    void tick() { ++runs; }
  };
  SerialQueue queue("test.weak");
  auto target = std::make_shared<Target>();
  std::weak_ptr<Target> watch = target;
  auto timer = queue.scheduleRepeating(1ms, watch, &Target::tick);
  letTicksPass(queue, 3);
  EXPECT_GE(*queue.sync([&] { return target->runs; }), 1);
  ASSERT_TRUE(queue.sync([&] { target.reset(); }));
  EXPECT_TRUE(watch.expired());  // the timer held no strong reference
  letTicksPass(queue, 3);
  EXPECT_TRUE(timer->cancelled());
}

TEST(SerialQueue, AsyncAfterRunsOnceNoEarlierThanItsDelay) {
  SerialQueue queue("test.after");
  std::promise<Clock::time_point> ran;
  int runs = 0;  // touched only on the queue
  Clock::time_point start = Clock::now();
  queue.asyncAfter(20ms, [&] {
    ++runs;
    ran.set_value(Clock::now());
  });
  EXPECT_GE(ran.get_future().get() - start, 20ms);
  letTicksPass(queue, 25);
  EXPECT_EQ(*queue.sync([&] { return runs; }), 1);
}

TEST(SerialQueue, DestructionDropsDelayedWorkNotYetDue) {
  struct PostsWhenReleased {
    SerialQueue* queue;
    ~PostsWhenReleased() { queue->async([] {}); }
  };
  bool ran = false;
  {
    SerialQueue queue("test.doomed");
    // Its captures are released while the queue shuts down, and post to it.
    queue.asyncAfter(1h, [&ran, guard = std::make_shared<PostsWhenReleased>(&queue)] {
      ran = true;
    });
  }
  EXPECT_FALSE(ran);
}

TEST(SerialQueue, DestructionRunsEverythingAlreadyPosted) {
  std::vector<int> ran;  // read after the queue's thread has ended
  std::shared_ptr<RepeatingTimer> timer;
  {
    SerialQueue queue("test.drain");
    timer = queue.scheduleRepeating(1h, [] {});
    for (int i = 0; i < 1000; ++i) {
      queue.async([&, i] {
        ran.push_back(i);
        if (i == 999) queue.async([&] { ran.push_back(1000); });  // posted while draining
      });
    }
  }
  ASSERT_EQ(ran.size(), 1001u);
  EXPECT_EQ(ran.back(), 1000);
  EXPECT_TRUE(timer->cancelled());  // and the handle is still safe to use
  timer->cancel();
}

TEST(SerialQueue, MayBeDestroyedByAnItemOnItsOwnThread) {
  auto queue = std::make_shared<SerialQueue>("test.self");
  std::promise<void> go, laterItemRan;
  std::shared_future<void> started = go.get_future().share();
  queue->async([&queue, started] {
    started.wait();
    queue.reset();
  });
  queue->async([&laterItemRan] { laterItemRan.set_value(); });
  go.set_value();  // from here on only the queue's thread touches `queue`
  laterItemRan.get_future().wait();
}

}  // namespace
}  // namespace core
