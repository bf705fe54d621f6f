#include "core/decimal.h"

namespace core {

std::optional<uint64_t> parseDecimal(std::string_view text, const DecimalRules& rules) {
  if (text.empty()) return std::nullopt;
  if (!rules.leadingZeros && text.size() > 1 && text.front() == '0') return std::nullopt;
  // Checked before each step, so that no value past the bound is ever formed;
  // the bound's quotient and last digit are worked out once, since a division
  // per digit was most of the parse.
  const uint64_t largestTens = rules.largest / 10;
  const uint64_t largestLastDigit = rules.largest % 10;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > largestTens || (value == largestTens && digit > largestLastDigit)) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < rules.smallest) return std::nullopt;
  return value;
}

}  // namespace core
