// The control side of the process platform: the children of a process, what a
// process has used (CPU time, memory), its state and executable, and sending it
// a signal by identity so that a recycled pid is never hit. An interface so that
// a watchdog runs against the real system (linux/process_control.h) or a
// scripted one on a virtual clock (sim/process_table.h).
//
// Every call fills caller-supplied storage and allocates nothing, so that a
// watchdog's sampling loop stays allocation-free. Errors are values: gone means
// the process no longer exists (or is not the one named), denied that the system
// refuses to show it. Single-threaded.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "core/expected.h"
#include "platform/proc/proc_error.h"

namespace proc {

struct ProcessStatus {
  pid_t pid = 0;
  pid_t parentPid = 0;
  // The kernel's per-boot start stamp: with the pid and the executable path it
  // tells a process apart from a later one that reuses its pid. Never 0.
  uint64_t startStamp = 0;
  bool zombie = false;  // ended, not yet reaped by its parent
  // On its way out but not yet a zombie: the kernel is tearing it down (for
  // a large process, tens of milliseconds), and it has already given up its
  // memory and with it its executable.
  bool exiting = false;
};

struct ProcessUsage {
  // User plus system time of all threads, ended ones included, in ticks of the
  // CPU time base.
  uint64_t cpuTicks = 0;
  // Memory the process holds that no file backs (resident anonymous and
  // shared-memory pages, plus what it has swapped out), in bytes.
  uint64_t footprintBytes = 0;
};

// What one read through a hold gives: the held process's status, usage and
// executable path (into the caller's buffer).
struct HeldReading {
  ProcessStatus status;
  ProcessUsage usage;
  size_t pathLength = 0;
};

// ticks × numerator / denominator = nanoseconds.
struct TimeBase {
  uint32_t numerator = 0;
  uint32_t denominator = 0;
};

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;

  virtual pid_t ownPid() = 0;
  virtual pid_t parentPid() = 0;

  // Whether signalling by identity works on this system. Answered once, at
  // start-up: the answer does not change while the program runs.
  virtual bool signalByIdentityAvailable() = 0;
  // The unit of ProcessUsage::cpuTicks.
  virtual core::Expected<TimeBase, ProcError> cpuTimeBase() = 0;

  // The children of `pid` (of all its threads), each once, into `buffer`: the
  // count stored, at most `capacity`, so a full buffer means "at least this
  // many".
  virtual core::Expected<size_t, ProcError> listChildren(pid_t pid, pid_t* buffer, size_t capacity) = 0;
  // The executable's path, NUL-terminated, into `buffer`; its length. A zombie
  // has none (gone). noSpace when it does not fit.
  virtual core::Expected<size_t, ProcError> executablePath(pid_t pid, char* buffer, size_t capacity) = 0;
  virtual core::Expected<ProcessStatus, ProcError> readStatus(pid_t pid) = 0;
  virtual core::Expected<ProcessUsage, ProcError> readUsage(pid_t pid) = 0;

  // Holds on to the process `pid` names now, for as long as the caller keeps
  // the handle: every readHeld is of that one process, whatever becomes of
  // its pid, and answers gone once it has ended. A watcher keeps one per
  // process it tracks, so that a sample reads each with a few calls and no
  // lookups by pid. At most holdCapacity at a time.
  static constexpr size_t holdCapacity = 264;
  virtual core::Expected<int, ProcError> hold(pid_t pid) = 0;
  virtual core::Expected<HeldReading, ProcError> readHeld(int handle, char* path, size_t capacity) = 0;
  // The executable path alone; a zombie, or a process tearing itself down,
  // has none (gone).
  virtual core::Expected<size_t, ProcError> heldExecutablePath(int handle, char* path, size_t capacity) = 0;
  virtual void release(int handle) = 0;

  // Sends `signal` to `pid` only while it is still the process that started at
  // `startStamp` from the executable `path`; gone when it is not (or no longer
  // exists).
  virtual core::Expected<void, ProcError> signalIdentified(pid_t pid, uint64_t startStamp, const char* path,
                                                           int signal) = 0;
};

}  // namespace proc
