// MainThread: the Qt application's main thread as an executor, so that the
// panel's tasks can come back to it after awaiting work that ends elsewhere.
//
// Ownership: made after the QApplication and dropped before it. Work posted
// after the event loop has stopped is never run.
// Threading: post may be called from any thread; the work runs on the thread
// of the QApplication.
#pragma once

#include <functional>
#include <memory>

#include "core/executor.h"

class QObject;

namespace ui {

class MainThread final : public core::Executor {
 public:
  MainThread();
  ~MainThread() override;
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  void post(std::function<void()> work) override;

 private:
  // Queued calls to it run in the main thread's event loop.
  std::unique_ptr<QObject> context_;
};

}  // namespace ui
