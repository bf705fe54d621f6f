/*
 * Checks unit counts, round trips, the replacement of ill-formed bytes and lone surrogates, with
 * non-ASCII input written as escaped bytes.
 */
#include "platform/desk/text.h"

#include <gtest/gtest.h>

namespace desk {
namespace {

TEST(DeskText, CountsUtf16UnitsAndRoundTrips) {
  struct Case {
    const char* name;
    std::string text;
    int64_t units;
  };
  const Case cases[] = {
      {"ascii", "Hello", 5},
      {"two-byte", "\xC3\xA9t\xC3\xA9", 3},
      {"cjk", "\xE4\xB8\xAD", 1},
      {"emoji outside the BMP", "\xF0\x9F\x98\x80", 2},
      {"unpaired surrogate in three-byte form", "\xED\xB0\x80", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16Length(c.text), c.units) << c.name;
    EXPECT_EQ(fromUtf16(toUtf16(c.text)), c.text) << c.name;
  }
}

TEST(DeskText, IllFormedBytesBecomeReplacementCharacters) {
  // Two are cut short, FF is no lead byte, and C0 could only begin an overlong form. Offset 1
  // shows that just the first byte is consumed.
  for (std::string bad : {std::string("\xC3"), std::string("\xFF"), std::string("\xE4\xB8"), std::string("\xC0\x80")}) {
    size_t offset = 0;
    EXPECT_EQ(nextScalar(bad, offset), U'\uFFFD');
    EXPECT_EQ(offset, 1u);
  }
}

TEST(DeskText, HalfOfASurrogatePairStaysOneUnit) {
  const std::u16string pair = toUtf16("\xF0\x9F\x98\x80");
  // Drops the high unit D83D and encodes DE00 alone, as ED B8 80.
  const std::string low = fromUtf16(pair.substr(1));
  EXPECT_EQ(utf16Length(low), 1);
  size_t offset = 0;
  EXPECT_EQ(nextScalar(low, offset), char32_t(pair[1]));
}

}  // namespace
}  // namespace desk
