#include "holdfinder/arguments.h"

#include <cstring>

namespace holdfinder {

bool parsePositiveDecimal(const char* text, uint64_t limit, uint64_t* value) {
  if (*text < '1' || *text > '9') return false;
  uint64_t number = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*text - '0');
    if (number > (limit - digit) / 10) return false;
    number = number * 10 + digit;
  }
  *value = number;
  return true;
}

Options parseArguments(int argc, char** argv) {
  Options options;
  const int count = argc - 1;
  if (count < 1) return options;
  if (strcmp(argv[1], "--confirm-dead") == 0) {
    options.mode = Options::Mode::confirmDead;
    options.pairCount = count - 1;
    options.pairs = argv + 2;
    return options;
  }
  if (count != 3 && count != 4) return options;
  if (count == 4 && (argv[4][0] != '/' || strlen(argv[4]) > 1023)) return options;
  Target& target = options.target;
  if (strcmp(argv[1], "file") == 0) {
    target.directory = false;
  } else if (strcmp(argv[1], "directory") == 0) {
    target.directory = true;
  } else {
    return options;
  }
  if (!parsePositiveDecimal(argv[2], 2147483647u, &target.device) ||
      !parsePositiveDecimal(argv[3], UINT64_MAX, &target.inode))
    return options;
  target.path = count == 4 ? argv[4] : nullptr;
  options.mode = Options::Mode::scan;
  return options;
}

}  // namespace holdfinder
