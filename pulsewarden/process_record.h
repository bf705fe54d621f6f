// One process as the watchdog sees it, and `snapshot`, which fills one from the
// process platform. A plain value of fixed size (the path is inline), so that
// tables of records live in static storage and nothing is allocated per sample.
//
// Identity: two records denote the same process when pid, start stamp and
// executable path are equal. Linux has no audit token; the kernel's start stamp
// is what a recycled pid cannot fake, a snapshot reads through a hold on the
// process so that all its fields are of that one process, and the handle a
// signal goes through is a pidfd that the platform opens and checks against
// the identity at the moment of signalling.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/proc/process_control.h"

namespace pulsewarden {

inline constexpr size_t pathCapacity = 4096;

struct ProcessRecord {
  pid_t pid = 0;  // 0 marks a free table slot
  pid_t ppid = 0;
  uint64_t started = 0;    // the kernel's start stamp; never 0 for a valid record
  uint64_t cpu_ticks = 0;  // user + system CPU time of all threads, in CPU time base ticks
  uint64_t footprint = 0;  // bytes
  char path[pathCapacity] = {};  // the executable, NUL-terminated
};

bool sameIdentity(const ProcessRecord& a, const ProcessRecord& b);

// Fills `record` for `pid`; false when the process cannot be read whole, is a
// zombie, or ended (and its pid was perhaps reused) while it was being read.
bool snapshot(proc::ProcessControl& control, pid_t pid, ProcessRecord* record);

// The same through a hold the caller keeps on the process.
bool snapshotHeld(proc::ProcessControl& control, int hold, pid_t pid, ProcessRecord* record);

}  // namespace pulsewarden
