// The command line: pulsewarden <renderer executable> <owner pid>. The owner
// must be our own parent, so the host passes its own pid.
#pragma once

#include <sys/types.h>

#include <optional>

#include "pulsewarden/process_record.h"

namespace pulsewarden {

struct Options {
  const char* renderer = nullptr;  // the renderer executable as given
  // The same made canonical (absolute, links and dot components resolved) by
  // the caller, which asks the file system.
  char rendererPath[pathCapacity] = {};
  pid_t ownerPid = 0;
};

// Fills `options` but for rendererPath; the exit status to end with (64, a
// usage error) or nothing to go on. `parentPid` is our parent's pid.
std::optional<int> parseCommandLine(int argc, const char* const* argv, pid_t parentPid, Options* options);

}  // namespace pulsewarden
