/*
 * Reads argv into an Options that starts as usageError and becomes a scan only after the last
 * check has passed, so each early return below the witness branch is a rejection.
 */
#include "holdfinder/arguments.h"

#include <cstring>

#include "core/decimal.h"

namespace holdfinder {
namespace {

// Numbers on the command line are plain decimals without a leading zero.
constexpr uint64_t largestDevice = 2147483647u;

}  // namespace

Options parseArguments(int argc, char** argv) {
  Options options;
  const int count = argc - 1;
  if (count < 1) return options;
  if (strcmp(argv[1], "--confirm-dead") == 0) {
    options.mode = Options::Mode::confirmDead;
    options.pairCount = count - 1;
    // Points into argv instead of copying, so argv must outlive the Options; with nothing after
    // the flag, pairCount is 0.
    options.pairs = argv + 2;
    return options;
  }
  if (count != 3 && count != 4) return options;
  // An empty path fails on its first byte, the terminating zero.
  if (count == 4 && (argv[4][0] != '/' || strlen(argv[4]) > 1023)) return options;
  Target& target = options.target;
  if (strcmp(argv[1], "file") == 0) {
    target.directory = false;
  } else if (strcmp(argv[1], "directory") == 0) {
    target.directory = true;
  } else {
    return options;
  }
  auto device = core::parseDecimal(argv[2], {.smallest = 1, .largest = largestDevice});
  auto inode = core::parseDecimal(argv[3], {.smallest = 1});
  if (!device || !inode) return options;
  target.device = *device;
  target.inode = *inode;
  target.path = count == 4 ? argv[4] : nullptr;
  options.mode = Options::Mode::scan;
  return options;
}

}  // namespace holdfinder
