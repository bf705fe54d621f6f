#include "pulsewarden/command_line.h"

#include <sysexits.h>

#include <cstdint>

#include "core/decimal.h"

namespace pulsewarden {
namespace {

// A pid in 2..INT32_MAX written as plain decimal digits, nothing else; the
// host may pad it with leading zeros ("0042").
std::optional<pid_t> parsePid(const char* text) {
  auto value = core::parseDecimal(text, {.smallest = 2, .largest = INT32_MAX, .leadingZeros = true});
  if (!value) return std::nullopt;
  return static_cast<pid_t>(*value);
}

}  // namespace

std::optional<int> parseCommandLine(int argc, const char* const* argv, pid_t parentPid, Options* options) {
  if (argc != 3) return EX_USAGE;
  options->renderer = argv[1];
  auto owner = parsePid(argv[2]);
  if (!owner || *owner != parentPid) return EX_USAGE;
  options->ownerPid = *owner;
  return std::nullopt;
}

}  // namespace pulsewarden
