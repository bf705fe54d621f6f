// The command line: the scan's arguments, or the witness mode.
#pragma once

#include "holdfinder/target.h"

namespace holdfinder {

inline constexpr char usageLine[] = "usage: holdfinder file|directory <dev> <ino> [absolute path]\n";

struct Options {
  enum class Mode { usageError, scan, confirmDead } mode = Mode::usageError;
  Target target;        // scan
  int pairCount = 0;    // confirmDead: the strings after "--confirm-dead"
  char** pairs = nullptr;
};

Options parseArguments(int argc, char** argv);

}  // namespace holdfinder
