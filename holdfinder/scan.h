// The scan of every process for one target: findings as c, r, h and m lines,
// the four counters, and the descriptors that could not be identified.
//
// Single-threaded. Memory: one buffer for the pid list and one per descriptor
// list (a process's, then those of its threads with tables of their own),
// each released before the next; nothing else.
#pragma once

#include <cstdint>

#include "holdfinder/reason.h"
#include "holdfinder/report.h"
#include "holdfinder/target.h"

namespace holdfinder {

struct Counters {
  uint64_t processes = 0;
  uint64_t other_user = 0;
  uint64_t protected_items = 0;
  uint64_t gone = 0;
};

inline constexpr uint32_t uncertainCapacity = 256;

// Descriptors that answered "no such file" instead of their identity, in scan
// order; the witness check must prove each of them dead.
struct UncertainTable {
  struct Entry {
    int32_t pid;
    int32_t fd;
  };
  Entry entries[uncertainCapacity];
  uint32_t count = 0;
};

// Walks the process list, printing findings to `report` and filling `counters`
// and `uncertain`; `clock` times the pauses between tries. Reason::none when
// every process was accounted for.
Reason scanProcesses(const Target& target, proc::FileTable& files, core::Clock& clock, Report& report,
                     Counters& counters, UncertainTable& uncertain);

}  // namespace holdfinder
