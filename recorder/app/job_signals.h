// The signals that ask a job to stop (SIGTERM from the host, SIGINT from a
// terminal's Ctrl-C, SIGHUP when the terminal goes), turned into a stop request
// that the job sees and acts on, so that it ends through its own clean-up
// rather than being killed in the middle of a write.
//
// Threading: construct on the main thread before any other thread exists. The
// signals are blocked there, and so in every thread started later, and taken by
// a watcher thread of its own. They stay blocked after the destructor has
// stopped the watcher: the process is ending by then, and a late signal must
// not kill it on its way out.
#pragma once

#include <atomic>
#include <stop_token>
#include <thread>

namespace recorder {

class JobSignals {
 public:
  JobSignals();
  ~JobSignals();
  JobSignals(const JobSignals&) = delete;
  JobSignals& operator=(const JobSignals&) = delete;

  // Requested once the first of the signals arrives.
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::atomic<bool> closing_{false};
  std::thread watcher_;  // last: starts once the rest exists
};

}  // namespace recorder
