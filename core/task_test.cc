/*
 * Exercises tasks from a plain thread through runBlocking: lazy start, hops between executors, the
 * handoff when a task ends on another thread, errors and exceptions, and whenAll. The small
 * coroutines record where they ran or return a value, and the test bodies check it after
 * runBlocking returns. Queues, pools and flags are passed by reference or pointer, so they are
 * declared in the test body and outlive the tasks.
 */
#include "core/task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/expected.h"
#include "core/serial_queue.h"
#include "core/worker_pool.h"

namespace core {
namespace {

using namespace std::chrono_literals;

Task<int> answer(bool* started) {
  *started = true;
  co_return 42;
}

TEST(Task, IsLazyAndRunBlockingGivesItsValue) {
  bool started = false;
  Task<int> task = answer(&started);
  EXPECT_FALSE(started);
  EXPECT_EQ(runBlocking(std::move(task)), 42);
  EXPECT_TRUE(started);
}

struct Hops {
  bool onFirst = false, onSecond = false, offQueues = false;
  std::thread::id poolThread;
};

Task<Hops> hop(SerialQueue& first, SerialQueue& second, Executor& pool) {
  Hops hops;
  co_await resumeOn(first);
  hops.onFirst = first.isCurrent() && !second.isCurrent();
  co_await resumeOn(second);
  hops.onSecond = second.isCurrent() && !first.isCurrent();
  co_await resumeOn(pool);
  hops.offQueues = !first.isCurrent() && !second.isCurrent();
  hops.poolThread = std::this_thread::get_id();
  co_return hops;
}

TEST(Task, ResumeOnMovesTheCoroutineOntoTheExecutor) {
  SerialQueue first("test.first"), second("test.second");
  WorkerPool pool(1);
  Hops hops = runBlocking(hop(first, second, pool));
  EXPECT_TRUE(hops.onFirst);
  EXPECT_TRUE(hops.onSecond);
  EXPECT_TRUE(hops.offQueues);
  // The test thread is blocked inside runBlocking meanwhile, so the last hop has to be on a thread
  // of the pool.
  EXPECT_NE(hops.poolThread, std::this_thread::get_id());
}

// Hands work to a queue and returns only a while later, so that the task it
// resumes has ended on the queue before the awaiter has finished suspending.
class SlowPost : public Executor {
 public:
  explicit SlowPost(SerialQueue& queue) : queue_(queue) {}
  void post(std::function<void()> work) override {
    queue_.async(std::move(work));
    // post is called from resumeOn's await_suspend, so this sleep holds the awaiting thread inside
    // the task's resume(). The queue thread reaches the task's end first and has to wait there
    // until the handoff says suspended.
    std::this_thread::sleep_for(2ms);
  }

 private:
  SerialQueue& queue_;
};

Task<int> endOn(Executor& executor) {
  co_await resumeOn(executor);
  co_return 5;
}

Task<bool> awaitAndCheckThread(Executor& executor, SerialQueue& queue) {
  int value = co_await endOn(executor);
  co_return value == 5 && queue.isCurrent();
}

TEST(Task, AwaiterGoesOnWhereTheTaskEnded) {
  SerialQueue queue("test.end");
  SlowPost slow(queue);
  EXPECT_TRUE(runBlocking(awaitAndCheckThread(slow, queue)));
  // Without the delay either thread may reach the handoff first, and the awaiter must still
  // continue on the queue.
  EXPECT_TRUE(runBlocking(awaitAndCheckThread(queue, queue)));
}

struct LaneError {
  std::string reason;
};

Task<Expected<int, LaneError>> lane(int value) {
  if (value < 0) co_return unexpected(LaneError{"negative"});
  co_return value * 2;
}

// Stops at the first failing lane and passes its error on. For 1 and 2 the lanes give 2 and 4, so
// the sum is 6; for 1 and -1 the second lane's error is returned.
Task<Expected<int, LaneError>> sumOfLanes(int a, int b) {
  auto first = co_await lane(a);
  if (!first) co_return unexpected(first.error());
  auto second = co_await lane(b);
  if (!second) co_return unexpected(second.error());
  co_return *first + *second;
}

// The exception is stored in the promise on the queue's thread, and rethrown on the test's thread
// when runBlocking takes the result.
Task<int> throwsOnQueue(SerialQueue& queue) {
  co_await resumeOn(queue);
  throw std::runtime_error("lane broke");
}

TEST(Task, CarriesErrorsAsValuesAndRethrowsWhatEscapes) {
  EXPECT_EQ(*runBlocking(sumOfLanes(1, 2)), 6);
  auto failed = runBlocking(sumOfLanes(1, -1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().reason, "negative");
  SerialQueue queue("test.throw");
  EXPECT_THROW(runBlocking(throwsOnQueue(queue)), std::runtime_error);
}

// Every lane blocks its own queue until all lanes are inside at once, so the
// test only finishes when whenAll really runs them concurrently.
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  int lanes = 0;
  bool meet() {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    // The last lane to arrive finds the predicate already true and does not wait. A lane that
    // waits 10 s without the others gets false and reports " alone" instead of blocking its queue
    // for good.
    return changed.wait_for(lock, 10s, [&] { return arrived == lanes; });
  }
};

Task<std::string> exportLane(SerialQueue& queue, Rendezvous& rendezvous) {
  co_await resumeOn(queue);
  bool together = rendezvous.meet();
  co_return queue.label() + (together && queue.isCurrent() ? " ok" : " alone");
}

TEST(Task, WhenAllRunsLanesConcurrentlyAndKeepsTheirOrder) {
  constexpr int laneCount = 4;
  std::vector<std::unique_ptr<SerialQueue>> queues;
  Rendezvous rendezvous;
  // Set without the lock, as no lane runs until whenAll starts it.
  rendezvous.lanes = laneCount;
  std::vector<Task<std::string>> lanes;
  for (int i = 0; i < laneCount; ++i) {
    // Each queue is held by pointer, so the reference given to its lane stays valid when the
    // vector grows.
    queues.push_back(std::make_unique<SerialQueue>("lane." + std::to_string(i)));
    lanes.push_back(exportLane(*queues.back(), rendezvous));
  }
  std::vector<std::string> results = runBlocking(whenAll(std::move(lanes)));
  EXPECT_EQ(results, (std::vector<std::string>{"lane.0 ok", "lane.1 ok", "lane.2 ok", "lane.3 ok"}));
}

Task<int> ready(int value) { co_return value; }
Task<void> nothing(int* count) {
  ++*count;
  co_return;
}

// With three ready tasks the counter starts at 4 and the legs bring it down to 1 before
// await_suspend takes off its own count, so the parent goes on without suspending. With no tasks
// await_ready is already true.
TEST(Task, WhenAllOfTasksThatNeverSuspendOrOfNone) {
  std::vector<Task<int>> tasks;
  for (int i = 0; i < 3; ++i) tasks.push_back(ready(i));
  EXPECT_EQ(runBlocking(whenAll(std::move(tasks))), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(runBlocking(whenAll(std::vector<Task<int>>{})).empty());
  int count = 0;
  std::vector<Task<void>> voids;
  voids.push_back(nothing(&count));
  voids.push_back(nothing(&count));
  runBlocking(whenAll(std::move(voids)));
  EXPECT_EQ(count, 2);
}

Task<long> sumOfReadyTasks(int count) {
  long sum = 0;
  for (int i = 0; i < count; ++i) sum += co_await ready(i);
  co_return sum;
}

// Each finished task hands control straight back to its awaiter; without that
// symmetric transfer a long loop of awaits nests one stack frame per await.
TEST(Task, LongChainsOfSynchronousAwaitsDoNotGrowTheStack) {
  // Each ready task ends inside its awaiter's resume(), so await_suspend returns false and the
  // loop continues in the same frame. The sum of 0 to 999,999 is 999,999 * 1,000,000 / 2, too
  // large for 32 bits.
  EXPECT_EQ(runBlocking(sumOfReadyTasks(1'000'000)), 499'999'500'000L);
}

}  // namespace
}  // namespace core
