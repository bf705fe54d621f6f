// A strict parser of unsigned decimal numbers written as digits only: no sign,
// no blanks, nothing after the last digit. Callers differ only in the range
// they accept and in whether they allow leading zeros, so those are options of
// the one parser rather than checks around it. Stateless and thread-safe; it
// allocates nothing, so the watchdog and the /proc walks may use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace core {

struct DecimalRules {
  uint64_t smallest = 0;
  uint64_t largest = UINT64_MAX;
  // "0042" is 42 when true and no number when false; "0" alone is never a
  // leading zero.
  bool leadingZeros = false;
};

std::optional<uint64_t> parseDecimal(std::string_view text, const DecimalRules& rules = {});

}  // namespace core
