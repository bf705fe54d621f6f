// MainTask: an asynchronous step started on the main thread and left to run,
// with a handle that later steps may await (the way a chain of steps waits for
// the one before it). The step's body starts after the call that launched it
// has returned, as a queued event of the main thread.
//
// Ownership: launch keeps the running coroutine alive itself; the handle only
// tells whether it has ended. Threading: launch, the handle and its awaiters
// belong to the main thread; the body may await work that ends on other
// threads, and must come back with resumeOn(main) before touching main-thread
// state.
#pragma once

#include <coroutine>
#include <memory>
#include <vector>

#include "core/executor.h"
#include "core/task.h"

namespace ui {

class MainTask {
 public:
  explicit MainTask(core::Executor& main) : main_(main) {}
  MainTask(const MainTask&) = delete;
  MainTask& operator=(const MainTask&) = delete;

  bool done() const { return done_; }

  // `co_await *task` resumes on the main thread once the step has ended.
  auto operator co_await() {
    struct Awaiter {
      MainTask& task;
      bool await_ready() const noexcept { return task.done_; }
      void await_suspend(std::coroutine_handle<> waiting) { task.waiting_.push_back(waiting); }
      void await_resume() const noexcept {}
    };
    return Awaiter{*this};
  }

  // Marks the step ended and resumes its awaiters, each as its own event.
  void finish();

 private:
  core::Executor& main_;
  bool done_ = false;
  std::vector<std::coroutine_handle<>> waiting_;
};

// Runs `body` on `main` from the next turn of its event loop on.
std::shared_ptr<MainTask> launch(core::Executor& main, core::Task<void> body);

}  // namespace ui
