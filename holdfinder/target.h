// The file or directory a scan looks for, and the platform it runs on.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "platform/proc/file_table.h"
#include "platform/proc/sandbox.h"
#include "platform/proc/witness_host.h"

namespace holdfinder {

struct Target {
  uint64_t device = 0;  // 1 to 2147483647
  uint64_t inode = 0;   // 1 to 2^64 - 1
  bool directory = false;
  const char* path = nullptr;  // absolute, used only by the witness start; may be null
};

// The backends one run uses, chosen once in main.
struct Platform {
  proc::FileTable& files;
  proc::Sandbox& sandbox;
  proc::WitnessHost& host;
  core::Clock& clock;  // for the pauses between tries
};

}  // namespace holdfinder
