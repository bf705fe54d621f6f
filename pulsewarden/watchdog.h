// The watchdog: start-up after the command line, the 250 ms loop on standard
// input, the samples that charge every renderer child of the owner against its
// own and the shared budgets, and the kills, reports and ends.
//
// An end is returned as the exit status, never taken by the watchdog itself:
// 0 for an orderly end (standard input closed, owner gone), 69 when the system
// cannot support watching, 70 for an internal failure, which kills the tracked
// renderers and the owner first (a "fatal stop").
//
// All state is inside the object and of fixed size (about 1 MB for the table):
// put it in static storage, after which it allocates nothing. It borrows the
// three ports for its whole life. Single-threaded.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/clock.h"
#include "platform/proc/host_pipe.h"
#include "platform/proc/process_control.h"
#include "pulsewarden/process_record.h"

namespace pulsewarden {

class Watchdog {
 public:
  static constexpr size_t slotCount = 256;
  static constexpr int turnMilliseconds = 250;

  struct Entry {
    ProcessRecord record;
    double budget = 0;  // CPU-seconds left
    bool seen = false;  // found by the current sample
    uint64_t delta = 0;  // CPU ticks charged in the current sample
    // The platform's hold on the process while the slot tracks it, so that
    // each sample reads it through kept descriptors; -1 for none.
    int hold = -1;
  };

  Watchdog(proc::ProcessControl& control, core::Clock& clock, proc::HostPipe& pipe);
  // Gives back the holds it keeps on the owner and the tracked renderers.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Starts, then watches until the end; the exit status. `rendererPath` is
  // canonical; `ownerPid` is the parent's pid.
  int run(const char* rendererPath, pid_t ownerPid);

  // The steps of run, for tests that drive the loop turn by turn: each answers
  // the exit status to end with, or nothing to go on.
  std::optional<int> start(const char* rendererPath, pid_t ownerPid);
  std::optional<int> turn();

  // One sample with `elapsedSeconds` since the previous one; false when it
  // failed (the caller then makes a fatal stop). Killing and reporting
  // renderers over budget is part of it.
  bool sample(double elapsedSeconds);

  double sharedBudget() const { return shared_; }
  const Entry& entry(size_t slot) const { return entries_[slot]; }

 private:
  // Whether the child `pid`, which could not be read, may be skipped: it is a
  // zombie, exiting, or gone.
  bool vanished(pid_t pid);
  // Whether the live child `pid` keeps its executable's path from us, so that
  // it cannot be shown to be a renderer and is never acted on. The system
  // refuses the path of a process that is not dumpable (set-user-ID programs,
  // helpers that turn the flag off, sandboxed processes), however ordinary;
  // and a path longer than the buffer cannot be the renderer's. Neither is a
  // reason to kill the host.
  bool pathWithheld(pid_t pid);
  bool ownerUnchanged();
  // The command-line tools name their own operations in lower snake case,
  // beside the lower camel case of everything else: that is their naming rule.
  bool stop_renderer(const ProcessRecord& record, bool final);
  // False when the stop needs a fatal stop.
  bool report_stop(const ProcessRecord& record, const char* reason);
  // Reads the renderer child `pid`: through the slot's hold when it tracks
  // that very process, else afresh; false when it is no renderer to charge
  // now, with `failed` set when the sample must fail.
  bool readRenderer(pid_t pid, ProcessRecord* record, int* hold, bool* failed);
  // Gives the slot's hold back and frees the slot.
  void release(Entry* entry);
  void releaseAll();
  int fatal();
  int shutDown();
  bool writeWhole(const char* line, size_t length);
  Entry* slotFor(pid_t pid);
  // The slots up to the last occupied one: every slot after them is free.
  std::span<Entry> tracked() { return {entries_, slotsInUse_}; }

  proc::ProcessControl& control_;
  core::Clock& clock_;
  proc::HostPipe& pipe_;

  char renderer_path_[pathCapacity] = {};
  ProcessRecord owner_;
  int ownerHold_ = -1;
  pid_t self_ = 0;
  double cpu_seconds_per_tick_ = 0;
  Entry entries_[slotCount];
  // Slots are taken lowest first, so a sample with few renderers walks a few
  // entries of the table (about 1 MB) rather than all of it.
  size_t slotsInUse_ = 0;
  double shared_ = 0;  // the shared CPU budget, CPU-seconds left
  int64_t lastSample_ = 0;  // ns on the monotonic clock
  int64_t lastBeat_ = 0;    // ns on the monotonic clock
};

}  // namespace pulsewarden
