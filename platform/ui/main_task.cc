/*
 * Runs a task on an executor and resumes whoever waits for it. launch starts a detached coroutine
 * that moves to the executor, awaits the body, moves back and calls finish.
 */
#include "platform/ui/main_task.h"

#include <exception>

namespace ui {

namespace {

// A coroutine that starts at once and frees itself at its end.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

// The handle is taken by value, so the MainTask outlives a caller that drops it.
Detached run(core::Executor& main, core::Task<void> body, std::shared_ptr<MainTask> handle) {
  co_await core::resumeOn(main);
  co_await body;
  co_await core::resumeOn(main);
  handle->finish();
}

}  // namespace

void MainTask::finish() {
  // Set before the waiting list is emptied, so a later awaiter does not suspend.
  done_ = true;
  for (std::coroutine_handle<> waiting : std::exchange(waiting_, {})) {
    main_.post([waiting] { waiting.resume(); });
  }
}

std::shared_ptr<MainTask> launch(core::Executor& main, core::Task<void> body) {
  auto handle = std::make_shared<MainTask>(main);
  run(main, std::move(body), handle);
  return handle;
}

}  // namespace ui
