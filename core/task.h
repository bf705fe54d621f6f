// Task<T>: a lazy C++20 coroutine that produces a T. Nothing runs until the
// task is awaited (or handed to runBlocking / whenAll); an awaiting coroutine
// resumes on the thread where the task finished. Failures travel as values
// (Task<Expected<T, E>>); an exception that escapes a task's body is kept and
// rethrown where the task is awaited, so nothing is lost either way.
//
// Threading: a task runs on whatever thread resumes it; `co_await
// resumeOn(executor)` moves it onto a SerialQueue or the WorkerPool, and after
// `co_await task` the awaiter runs where the task ended. Await a task once,
// and keep the Task object alive until that await has returned.
//
// Warning: a task starts after the call that made it has returned, so take
// parameters by value unless what a reference names outlives the task. A
// coroutine lambda's captures live in the lambda object, not in the frame.
// Warning: GCC 12 can destroy a temporary aggregate awaiter's members twice
// (`co_await Awaiter{std::move(x)}`); name the awaiter and await the name.
#pragma once

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/executor.h"

namespace core {

template <class T = void>
class Task;

namespace detail {

// Who resumes the awaiter. The awaiter starts the task with a plain resume().
// When the task ends inside that call (it never left the awaiter's thread),
// the awaiter simply goes on without suspending, so a loop of awaits on ready
// tasks does not nest a stack frame per await: symmetric transfer alone would,
// wherever the compiler does not make it a real tail call (GCC with
// sanitizers). When the task ends on another thread, that thread resumes the
// awaiter, but only once the awaiter has finished suspending, since until then
// it still reads the task's promise.
struct TaskPromiseBase {
  static constexpr int startingState = 0;   // the awaiter is inside resume()
  static constexpr int suspendedState = 1;  // the awaiter has suspended
  static constexpr int inlineState = 2;     // the task ended inside the awaiter's resume()

  std::coroutine_handle<> continuation;
  std::thread::id awaiterThread;
  std::exception_ptr failure;
  std::atomic<int> handoff{startingState};

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> finished) noexcept {
      TaskPromiseBase& promise = finished.promise();
      std::coroutine_handle<> next = promise.continuation;
      if (std::this_thread::get_id() == promise.awaiterThread) {
        // On the awaiter's thread the awaiter is either still in resume()
        // below us on this stack, or long suspended.
        int expected = startingState;
        if (promise.handoff.compare_exchange_strong(expected, inlineState, std::memory_order_acq_rel)) {
          return std::noop_coroutine();
        }
        return next;
      }
      // The awaiter is at most a few instructions from suspending.
      while (promise.handoff.load(std::memory_order_acquire) != suspendedState) std::this_thread::yield();
      return next;
    }
    void await_resume() noexcept {}
  };

  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { failure = std::current_exception(); }
};

template <class T>
struct TaskPromise : TaskPromiseBase {
  std::optional<T> value;

  Task<T> get_return_object() noexcept;
  template <class U = T>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
  T take() {
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (failure) std::rethrow_exception(failure);
  }
};

template <class T>
using TaskHandle = std::coroutine_handle<TaskPromise<T>>;

// Starts a task and resumes the awaiting coroutine when it ends, leaving the
// result in the task for whoever takes it.
template <class T>
struct FinishAwaiter {
  TaskHandle<T> task;
  bool await_ready() noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
    TaskPromise<T>& promise = task.promise();
    promise.continuation = awaiting;
    promise.awaiterThread = std::this_thread::get_id();
    task.resume();
    // After this exchange the task may be resumed elsewhere: touch nothing.
    int expected = TaskPromiseBase::startingState;
    return promise.handoff.compare_exchange_strong(expected, TaskPromiseBase::suspendedState,
                                                   std::memory_order_acq_rel);
  }
  void await_resume() noexcept {}
};

struct TaskAccess {
  template <class T>
  static TaskHandle<T> handle(Task<T>& task) { return task.handle_; }
};

// A bare coroutine whose end runs OnEnd(promise) as its last step, for the
// drivers of runBlocking and whenAll. Their bodies cannot throw.
template <class OnEnd, class State>
struct Driver {
  struct promise_type {
    State* state = nullptr;
    Driver get_return_object() noexcept {
      return Driver{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct Awaiter {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
          return OnEnd{}(*self.promise().state);
        }
        void await_resume() noexcept {}
      };
      return Awaiter{};
    }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };

  explicit Driver(std::coroutine_handle<promise_type> h) : handle(h) {}
  Driver(Driver&& other) noexcept : handle(std::exchange(other.handle, {})) {}
  Driver& operator=(Driver&&) = delete;
  ~Driver() {
    if (handle) handle.destroy();
  }

  std::coroutine_handle<promise_type> handle;
};

// runBlocking's wait: set from the task's last thread, waited on by the caller.
struct BlockingEvent {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

struct SignalEvent {
  std::coroutine_handle<> operator()(BlockingEvent& event) const noexcept {
    // Notify under the lock: the waiter destroys the event once it sees done.
    std::lock_guard lock(event.mutex);
    event.done = true;
    event.changed.notify_one();
    return std::noop_coroutine();
  }
};

struct WhenAllCounter {
  std::atomic<std::size_t> remaining{0};
  std::coroutine_handle<> parent;
};

struct CountDown {
  std::coroutine_handle<> operator()(WhenAllCounter& counter) const noexcept {
    if (counter.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) return counter.parent;
    return std::noop_coroutine();
  }
};

template <class OnEnd, class State, class T>
Driver<OnEnd, State> drive(TaskHandle<T> task) {
  co_await FinishAwaiter<T>{task};
}

// Starts every task; the awaiting coroutine resumes once all have ended, on the
// thread of the last one to end.
template <class T>
struct WhenAllAwaiter {
  std::vector<Task<T>>& tasks;
  std::vector<Driver<CountDown, WhenAllCounter>> legs{};
  WhenAllCounter counter{};

  bool await_ready() noexcept { return tasks.empty(); }
  bool await_suspend(std::coroutine_handle<> parent) {
    counter.parent = parent;
    // One extra count for this function, so no leg can resume the parent
    // before every leg has started.
    counter.remaining.store(tasks.size() + 1, std::memory_order_relaxed);
    legs.reserve(tasks.size());
    for (auto& task : tasks) {
      legs.push_back(drive<CountDown, WhenAllCounter, T>(TaskAccess::handle(task)));
      legs.back().handle.promise().state = &counter;
    }
    for (auto& leg : legs) leg.handle.resume();
    return counter.remaining.fetch_sub(1, std::memory_order_acq_rel) > 1;
  }
  void await_resume() noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Task() { destroy(); }

  // Starts the task; gives its result, or rethrows what escaped its body.
  auto operator co_await() noexcept {
    struct Awaiter : detail::FinishAwaiter<T> {
      T await_resume() { return this->task.promise().take(); }
    };
    return Awaiter{{handle_}};
  }

 private:
  friend promise_type;
  friend detail::TaskAccess;
  explicit Task(detail::TaskHandle<T> handle) : handle_(handle) {}
  void destroy() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }

  detail::TaskHandle<T> handle_;
};

template <class T>
Task<T> detail::TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(TaskHandle<T>::from_promise(*this));
}

inline Task<void> detail::TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(TaskHandle<void>::from_promise(*this));
}

// `co_await resumeOn(executor)` suspends and continues inside a work item of
// `executor`. The executor must run posted work eventually (SerialQueue and
// WorkerPool drain on destruction), or the coroutine is never resumed.
inline auto resumeOn(Executor& executor) {
  struct Awaiter {
    Executor& executor;
    bool await_ready() noexcept { return false; }
    void await_suspend(std::coroutine_handle<> suspended) {
      executor.post([suspended] { suspended.resume(); });
    }
    void await_resume() noexcept {}
  };
  return Awaiter{executor};
}

// Runs every task at once (each moves to its own executor as it likes) and
// gives their results in the order of `tasks`. When tasks throw, the first of
// them in that order is rethrown, after all have ended.
template <class T>
  requires(!std::is_void_v<T>)
Task<std::vector<T>> whenAll(std::vector<Task<T>> tasks) {
  detail::WhenAllAwaiter<T> all{tasks};
  co_await all;
  std::vector<T> results;
  results.reserve(tasks.size());
  for (auto& task : tasks) results.push_back(detail::TaskAccess::handle(task).promise().take());
  co_return results;
}

inline Task<void> whenAll(std::vector<Task<void>> tasks) {
  detail::WhenAllAwaiter<void> all{tasks};
  co_await all;
  for (auto& task : tasks) detail::TaskAccess::handle(task).promise().take();
}

// Runs `task` to its end from a thread that is not a coroutine (main, a test)
// and gives its result. Blocks the calling thread meanwhile, so never call it
// on an executor the task needs.
template <class T>
T runBlocking(Task<T> task) {
  detail::BlockingEvent event;
  auto handle = detail::TaskAccess::handle(task);
  auto driver = detail::drive<detail::SignalEvent, detail::BlockingEvent, T>(handle);
  driver.handle.promise().state = &event;
  driver.handle.resume();
  {
    std::unique_lock lock(event.mutex);
    event.changed.wait(lock, [&] { return event.done; });
  }
  return handle.promise().take();
}

}  // namespace core
