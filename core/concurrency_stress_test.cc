// Stress runs of SerialQueue and Task across executors. Built into a separate
// program with ThreadSanitizer: the checks here catch lost or reordered items,
// the sanitizer catches missing happens-before edges between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "core/serial_queue.h"
#include "core/task.h"
#include "core/worker_pool.h"

namespace core {
namespace {

using namespace std::chrono_literals;

// State that only the queue touches, with no lock of its own: if two items or
// handlers ever overlapped, or an edge between them were missing, the
// sanitizer would report it and `busy` would be seen set.
struct QueueOwned {
  bool busy = false;
  long runs = 0;
  std::vector<int> lastFromProducer;
  void enter() {
    EXPECT_FALSE(busy);
    busy = true;
    ++runs;
  }
  void leave() { busy = false; }
};

TEST(SerialQueueStress, ProducersSyncAndTimersShareOneQueue) {
  constexpr int producerCount = 4, itemCount = 2000;
  SerialQueue queue("stress.shared");
  QueueOwned owned;
  owned.lastFromProducer.assign(producerCount, -1);
  std::atomic<bool> producing{true};

  std::thread timers([&] {
    struct Target {
      QueueOwned* owned;
    };
    while (producing.load()) {
      auto target = std::make_shared<Target>(Target{&owned});
      auto weak = queue.scheduleRepeating(1ms, std::weak_ptr<Target>(target), [](Target& t) {
        t.owned->enter();
        t.owned->leave();
      });
      auto plain = queue.scheduleRepeating(1ms, [&] {
        owned.enter();
        owned.leave();
      });
      std::this_thread::yield();
      target.reset();  // the weak timer stops on its own
      plain->cancel();
    }
  });

  std::vector<std::thread> producers;
  for (int p = 0; p < producerCount; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < itemCount; ++i) {
        queue.async([&owned, p, i] {
          owned.enter();
          EXPECT_EQ(owned.lastFromProducer[p], i - 1);
          owned.lastFromProducer[p] = i;
          owned.leave();
        });
        if (i % 100 == 0) {
          auto seen = queue.sync([&] { return owned.lastFromProducer[p]; });
          ASSERT_TRUE(seen);
          EXPECT_EQ(*seen, i);
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  producing.store(false);
  timers.join();
  auto last = queue.sync([&] { return owned.lastFromProducer; });
  EXPECT_EQ(*last, std::vector<int>(producerCount, itemCount - 1));
}

TEST(SerialQueueStress, QueuesEndWhileTimersAndItemsAreLive) {
  for (int round = 0; round < 100; ++round) {
    long runs = 0;  // read after the queue has drained
    {
      SerialQueue queue("stress.end");
      auto timer = queue.scheduleRepeating(100us, [&] { ++runs; });
      std::thread poster([&] {
        for (int i = 0; i < 50; ++i) queue.async([&] { ++runs; });
      });
      poster.join();
      if (round % 2 == 0) timer.reset();
    }
    EXPECT_GE(runs, 50);
  }
  // The last owner lets go on the queue's own thread while a timer is live.
  for (int round = 0; round < 100; ++round) {
    auto queue = std::make_shared<SerialQueue>("stress.self");
    SerialQueue* raw = queue.get();
    std::promise<void> gate, finished;
    std::shared_future<void> open = gate.get_future().share();
    raw->async([open] { open.wait(); });
    raw->async([q = std::move(queue)]() mutable { q.reset(); });
    raw->async([&finished] { finished.set_value(); });
    auto timer = raw->scheduleRepeating(100us, [] {});
    gate.set_value();  // from here on only the queue's thread touches it
    finished.get_future().wait();
    timer->cancel();
  }
}

struct Lanes {
  SerialQueue a{"stress.a"};
  SerialQueue b{"stress.b"};
  WorkerPool pool{3};
  long onA = 0;  // touched only on a
  long onB = 0;  // touched only on b
};

Task<int> hopper(Lanes& lanes, int id, int hops) {
  for (int i = 0; i < hops; ++i) {
    co_await resumeOn(lanes.a);
    ++lanes.onA;
    co_await resumeOn(lanes.pool);
    co_await resumeOn(lanes.b);
    ++lanes.onB;
  }
  co_return id;
}

Task<long> fanOut(Lanes& lanes, int tasks, int hops) {
  std::vector<Task<int>> all;
  for (int i = 0; i < tasks; ++i) all.push_back(hopper(lanes, i, hops));
  std::vector<int> ids = co_await whenAll(std::move(all));
  long sum = 0;
  for (int id : ids) sum += id;
  co_return sum;
}

TEST(TaskStress, CoroutinesHopBetweenQueuesAndThePool) {
  constexpr int taskCount = 64, hopCount = 20, callerCount = 3;
  Lanes lanes;
  std::vector<std::thread> callers;
  std::vector<long> sums(callerCount);
  for (int c = 0; c < callerCount; ++c) {
    callers.emplace_back([&, c] { sums[c] = runBlocking(fanOut(lanes, taskCount, hopCount)); });
  }
  for (auto& t : callers) t.join();
  for (long sum : sums) EXPECT_EQ(sum, taskCount * (taskCount - 1) / 2);
  EXPECT_EQ(*lanes.a.sync([&] { return lanes.onA; }), long{callerCount} * taskCount * hopCount);
  EXPECT_EQ(*lanes.b.sync([&] { return lanes.onB; }), long{callerCount} * taskCount * hopCount);
}

}  // namespace
}  // namespace core
