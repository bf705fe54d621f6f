#include "pulsewarden/command_line.h"

#include <limits.h>
#include <sysexits.h>

#include <cstdint>
#include <cstdlib>

namespace pulsewarden {
namespace {

// A pid in 2..INT32_MAX written as plain decimal digits, nothing else.
std::optional<pid_t> parsePid(const char* text) {
  if (!*text) return std::nullopt;
  int64_t value = 0;
  for (const char* digit = text; *digit; ++digit) {
    if (*digit < '0' || *digit > '9') return std::nullopt;
    value = value * 10 + (*digit - '0');
    if (value > INT32_MAX) return std::nullopt;
  }
  if (value < 2) return std::nullopt;
  return static_cast<pid_t>(value);
}

}  // namespace

std::optional<int> parseCommandLine(int argc, const char* const* argv, pid_t parentPid, Options* options) {
  static_assert(sizeof options->rendererPath >= PATH_MAX, "realpath needs PATH_MAX bytes");
  if (argc != 3) return EX_USAGE;
  if (!realpath(argv[1], options->rendererPath)) return EX_USAGE;
  auto owner = parsePid(argv[2]);
  if (!owner || *owner != parentPid) return EX_USAGE;
  options->ownerPid = *owner;
  return std::nullopt;
}

}  // namespace pulsewarden
