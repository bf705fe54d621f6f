#include "recorder/app/job_signals.h"

#include <pthread.h>
#include <signal.h>

namespace recorder {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Blocks the signals in the calling thread before the watcher starts, so that
// the watcher (and every later thread) inherits the mask.
sigset_t blockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

}  // namespace

JobSignals::JobSignals()
    : watcher_([this, set = blockStopSignals()] {
        while (true) {
          int signal = 0;
          if (sigwait(&set, &signal) != 0) continue;
          if (closing_.load()) return;
          source_.request_stop();
        }
      }) {}

JobSignals::~JobSignals() {
  closing_.store(true);
  // Aimed at the watcher alone; blocked everywhere, so it only wakes sigwait.
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
}

}  // namespace recorder
