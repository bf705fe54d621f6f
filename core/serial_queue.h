// SerialQueue: one thread that runs work items one at a time in the order they
// were posted, plus repeating timers that fire on that same thread.
//
// Threading: every method may be called from any thread. Work items and timer
// handlers never overlap, so state touched only on the queue needs no lock.
// They report failures as values: an exception escaping one ends the process.
//
// Destruction drains: timers stop, then every item already posted runs to the
// end (items they post while draining run too), then the thread ends. The
// destructor waits for that unless it runs on the queue's own thread (the last
// owner let go inside an item); then the thread finishes the drain on its own.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "core/executor.h"
#include "core/expected.h"

namespace core {

namespace detail {
struct TimerEntry;
struct QueueShared;
}  // namespace detail

// sync() refused to run because waiting would never end: the caller is the
// queue's own thread, or a queue that is itself waiting in sync() on the
// caller (A.sync runs an item that calls B.sync whose item calls A.sync).
struct SyncError {
  std::string reason;
};

// A timer from SerialQueue::scheduleRepeating. Dropping the last reference
// cancels it. Its handler runs on the queue; it may call cancel() itself.
class RepeatingTimer {
 public:
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  ~RepeatingTimer();

  // No run starts after cancel() returns. A run already under way on the
  // queue finishes; cancel from the queue, or sync() after cancel, to know it
  // is over. Cancelling twice is harmless.
  void cancel();
  // True once cancelled, by cancel() or because a weak target went away.
  bool cancelled() const;

 private:
  friend class SerialQueue;
  RepeatingTimer(std::shared_ptr<detail::QueueShared> queue, std::shared_ptr<detail::TimerEntry> entry);

  std::shared_ptr<detail::QueueShared> queue_;
  std::shared_ptr<detail::TimerEntry> entry_;
};

class SerialQueue : public Executor {
 public:
  explicit SerialQueue(std::string label);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  ~SerialQueue() override;

  const std::string& label() const { return label_; }

  void async(std::function<void()> work);
  void post(std::function<void()> work) override { async(std::move(work)); }
  // Runs `work` once on the queue, no earlier than `delay` from now. It cannot
  // be cancelled; one not yet due when the queue is destroyed never runs.
  void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work);

  // True on the queue's own thread (inside an item or a timer handler).
  bool isCurrent() const;

  // Runs `work` on the queue after everything posted before it and returns its
  // result. Refused with SyncError instead of deadlocking (see SyncError). An
  // exception thrown by `work` is rethrown here.
  template <class F>
  auto sync(F&& work) -> Expected<std::invoke_result_t<F&>, SyncError>;

  // Runs `handler` on the queue now and then every `interval`, with zero
  // leeway: each run is due exactly on the grid start + k * interval, never
  // earlier. Runs that fall due while the queue is busy collapse into one, and
  // the next stays on the grid. The timer lives while the returned handle does.
  [[nodiscard]] std::shared_ptr<RepeatingTimer> scheduleRepeating(std::chrono::nanoseconds interval,
                                                                  std::function<void()> handler);

  // As above, but holds `target` weakly (pass weak_from_this()): each run
  // invokes handler with *target while the target lives (a function taking T&
  // or a member function of T); the first run that finds it gone cancels the
  // timer. The timer never keeps the target alive.
  template <class T, class F>
  [[nodiscard]] std::shared_ptr<RepeatingTimer> scheduleRepeating(std::chrono::nanoseconds interval,
                                                                  std::weak_ptr<T> target, F handler);

 private:
  std::optional<SyncError> syncRefusal() const;
  // Posts `work` and waits for it, with the bookkeeping that lets a nested
  // sync() see which queues are waiting on it.
  void runAndWait(std::function<void()> work);
  // Adds a timer whose first run is due after `firstDelay`.
  std::shared_ptr<detail::TimerEntry> addTimer(std::chrono::nanoseconds interval,
                                               std::chrono::nanoseconds firstDelay,
                                               std::function<bool()> handler);
  std::shared_ptr<RepeatingTimer> schedule(std::chrono::nanoseconds interval,
                                           std::function<bool()> handler);

  std::string label_;
  std::shared_ptr<detail::QueueShared> shared_;  // also owned by the thread, so it may outlive *this
  std::thread thread_;
};

template <class F>
auto SerialQueue::sync(F&& work) -> Expected<std::invoke_result_t<F&>, SyncError> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_reference_v<R>, "sync returns values, not references");
  if (auto refusal = syncRefusal()) return unexpected(std::move(*refusal));
  std::exception_ptr failure;
  if constexpr (std::is_void_v<R>) {
    runAndWait([&] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
    return {};
  } else {
    std::optional<R> result;
    runAndWait([&] {
      try {
        result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
    return Expected<R, SyncError>(std::move(*result));
  }
}

template <class T, class F>
std::shared_ptr<RepeatingTimer> SerialQueue::scheduleRepeating(std::chrono::nanoseconds interval,
                                                               std::weak_ptr<T> target, F handler) {
  return schedule(interval, [target = std::move(target), handler = std::move(handler)]() mutable {
    std::shared_ptr<T> alive = target.lock();
    if (!alive) return false;
    std::invoke(handler, *alive);
    return true;
  });
}

}  // namespace core
