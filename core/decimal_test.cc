/*
 * Runs parseDecimal over a table of inputs, each paired with the rules it is parsed under and the
 * number, or empty result, it must give.
 */
#include "core/decimal.h"

#include <gtest/gtest.h>

#include <string>

namespace core {
namespace {

struct Case {
  const char* name;
  // Holds its length, so the row with a trailing NUL passes all three bytes to the parser.
  std::string text;
  DecimalRules rules;
  std::optional<uint64_t> expected;
};

TEST(ParseDecimal, FollowsItsRules) {
  const DecimalRules plain;
  const DecimalRules zeros{.leadingZeros = true};
  // At the last digit of "2147483648" the value is 214748364, above (2147483647 - 8) / 10 =
  // 214748363, so it is refused; a last digit of 7 gives 214748364 and passes.
  const DecimalRules pid{.smallest = 2, .largest = 2147483647u};
  const Case cases[] = {
      {"empty", "", plain, std::nullopt},
      {"empty with zeros allowed", "", zeros, std::nullopt},
      {"plus sign", "+1", plain, std::nullopt},
      {"minus sign", "-1", plain, std::nullopt},
      {"leading blank", " 1", plain, std::nullopt},
      {"trailing blank", "1 ", plain, std::nullopt},
      {"trailing letter", "12a", plain, std::nullopt},
      {"trailing NUL", std::string("12\0", 3), plain, std::nullopt},
      {"hexadecimal", "0x10", zeros, std::nullopt},
      {"zero", "0", plain, 0},
      {"leading zero refused", "0042", plain, std::nullopt},
      {"double zero refused", "00", plain, std::nullopt},
      {"leading zero accepted", "0042", zeros, 42},
      {"many leading zeros stay in bound", std::string(40, '0') + "7", zeros, 7},
      {"largest 64-bit value", "18446744073709551615", plain, UINT64_MAX},
      {"64-bit overflow by one", "18446744073709551616", plain, std::nullopt},
      {"far past 64 bits", "99999999999999999999999", plain, std::nullopt},
      {"largest of a bound", "2147483647", pid, 2147483647u},
      {"bound overflow by one", "2147483648", pid, std::nullopt},
      {"below the smallest", "1", pid, std::nullopt},
      {"the smallest", "2", pid, 2},
  };
  // EXPECT rather than ASSERT lets the later rows run after a failure, and the name tells which
  // row failed.
  for (const Case& c : cases) EXPECT_EQ(parseDecimal(c.text, c.rules), c.expected) << c.name;
}

}  // namespace
}  // namespace core
