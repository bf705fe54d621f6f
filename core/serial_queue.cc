#include "core/serial_queue.h"

#include <sys/prctl.h>

#include <algorithm>
#include <vector>

#include "core/work_list.h"

namespace core {

using SteadyClock = std::chrono::steady_clock;

namespace detail {

struct TimerEntry {
  std::chrono::nanoseconds interval;
  SteadyClock::time_point due;
  std::function<bool()> handler;  // false: the timer is done
  bool cancelled = false;         // guarded by QueueShared::mutex
};

struct QueueShared : WorkList {
  std::vector<std::shared_ptr<TimerEntry>> timers;  // guarded by mutex

  // Caller holds mutex.
  void drop(const std::shared_ptr<TimerEntry>& entry) {
    entry->cancelled = true;
    timers.erase(std::remove(timers.begin(), timers.end(), entry), timers.end());
  }
};

}  // namespace detail

namespace {

// The queues whose threads are blocked in sync() waiting for the item running
// on this thread, innermost first. A sync() to any of them would never return.
struct Waiting {
  const void* queue;
  const Waiting* next;
};

thread_local const void* tlQueue = nullptr;  // the queue this thread runs, if any
thread_local const Waiting* tlWaiting = nullptr;

void runQueue(std::shared_ptr<detail::QueueShared> shared) {
  tlQueue = shared.get();
  // Zero leeway: the kernel would otherwise let each timed wait of this thread
  // run up to 50 us late to batch wake-ups.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::unique_lock lock(shared->mutex);
  // After a timer run, one waiting item goes first, so that a handler slower
  // than its interval cannot starve the items.
  bool itemsFirst = false;
  for (;;) {
    std::shared_ptr<detail::TimerEntry> earliest;
    if (!shared->stopping && !shared->timers.empty()) {
      earliest = *std::min_element(shared->timers.begin(), shared->timers.end(),
                                   [](const auto& a, const auto& b) { return a->due < b->due; });
    }
    SteadyClock::time_point now = SteadyClock::now();
    if (earliest && earliest->due <= now && !(itemsFirst && !shared->items.empty())) {
      // The next run is the first grid point after now: runs missed while the
      // queue was busy collapse into this one.
      auto late = now - earliest->due;
      earliest->due += earliest->interval * (late / earliest->interval + 1);
      lock.unlock();
      if (!earliest->handler()) {
        lock.lock();
        shared->drop(earliest);
        lock.unlock();
      }
      earliest = nullptr;  // may be the last owner: its handler's captures die unlocked
      lock.lock();
      itemsFirst = true;
      continue;
    }
    itemsFirst = false;
    // Still in `timers`, so letting go of this copy under the lock destroys
    // nothing; keeping it while an item runs unlocked could.
    std::optional<SteadyClock::time_point> due;
    if (earliest) due = earliest->due;
    earliest = nullptr;
    if (!shared->items.empty()) {
      shared->runFirst(lock);
      continue;
    }
    if (shared->stopping) return;
    if (due) {
      shared->wake.wait_until(lock, *due);
    } else {
      shared->wake.wait(lock);
    }
  }
}

}  // namespace

RepeatingTimer::RepeatingTimer(std::shared_ptr<detail::QueueShared> queue,
                               std::shared_ptr<detail::TimerEntry> entry)
    : queue_(std::move(queue)), entry_(std::move(entry)) {}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() {
  std::lock_guard lock(queue_->mutex);
  queue_->drop(entry_);
}

bool RepeatingTimer::cancelled() const {
  std::lock_guard lock(queue_->mutex);
  return entry_->cancelled;
}

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), shared_(std::make_shared<detail::QueueShared>()), thread_(runQueue, shared_) {}

SerialQueue::~SerialQueue() {
  std::vector<std::shared_ptr<detail::TimerEntry>> timers;  // released unlocked
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    for (auto& entry : shared_->timers) entry->cancelled = true;
    timers.swap(shared_->timers);
  }
  timers.clear();
  shared_->wake.notify_one();
  if (isCurrent()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SerialQueue::async(std::function<void()> work) { shared_->push(std::move(work)); }

bool SerialQueue::isCurrent() const { return tlQueue == shared_.get(); }

std::optional<SyncError> SerialQueue::syncRefusal() const {
  if (isCurrent()) return SyncError{"sync on queue " + label_ + " from its own thread"};
  for (const Waiting* w = tlWaiting; w != nullptr; w = w->next) {
    if (w->queue == shared_.get()) {
      return SyncError{"sync on queue " + label_ + " while it waits in sync for this thread"};
    }
  }
  return std::nullopt;
}

void SerialQueue::runAndWait(std::function<void()> work) {
  const Waiting chain{tlQueue, tlWaiting};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  async([&] {
    const Waiting* outer = tlWaiting;
    tlWaiting = &chain;
    work();
    tlWaiting = outer;
    // Notify under the lock: the waiter may return and destroy `finished` as
    // soon as it sees `done`.
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_one();
  });
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
}

std::shared_ptr<RepeatingTimer> SerialQueue::scheduleRepeating(std::chrono::nanoseconds interval,
                                                               std::function<void()> handler) {
  return schedule(interval, [handler = std::move(handler)] {
    handler();
    return true;
  });
}

void SerialQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) {
  if (delay <= std::chrono::nanoseconds::zero()) return async(std::move(work));
  addTimer(delay, delay, [work = std::move(work)] {
    work();
    return false;
  });
}

std::shared_ptr<RepeatingTimer> SerialQueue::schedule(std::chrono::nanoseconds interval,
                                                      std::function<bool()> handler) {
  return std::shared_ptr<RepeatingTimer>(
      new RepeatingTimer(shared_, addTimer(interval, std::chrono::nanoseconds::zero(), std::move(handler))));
}

std::shared_ptr<detail::TimerEntry> SerialQueue::addTimer(std::chrono::nanoseconds interval,
                                                          std::chrono::nanoseconds firstDelay,
                                                          std::function<bool()> handler) {
  auto entry = std::make_shared<detail::TimerEntry>();
  entry->interval = interval;
  entry->due = SteadyClock::now() + firstDelay;
  entry->handler = std::move(handler);
  {
    std::lock_guard lock(shared_->mutex);
    // A queue that is draining for destruction starts no timers, and a
    // non-positive interval would spin: both give a cancelled timer.
    if (shared_->stopping || interval <= std::chrono::nanoseconds::zero()) {
      entry->cancelled = true;
    } else {
      shared_->timers.push_back(entry);
    }
  }
  shared_->wake.notify_one();
  return entry;
}

}  // namespace core
