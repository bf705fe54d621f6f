/*
 * Checks the text form in both directions: generated identifiers must survive printing and
 * parsing, one fixed text pins the byte order, and a table of near misses must be refused.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace core {
namespace {

TEST(Uuid, RandomIsVersion4InLowerCaseAndRoundTrips) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    Uuid id = Uuid::random();
    EXPECT_EQ(id.bytes()[6] >> 4, 4);
    // The mask keeps the top two bits, which must read 10; the six below them stay random.
    EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
    std::string text = id.text();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
    // An optional equals a plain value only when it holds one, so a refused parse fails here too.
    EXPECT_EQ(Uuid::parse(text), id);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, ParseReadsBytesInTextOrderInEitherCase) {
  auto id = Uuid::parse("00112233-4455-6677-8899-AaBbCcDdEeFf");
  ASSERT_TRUE(id);
  const std::array<uint8_t, 16> expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(id->bytes(), expected);
  EXPECT_EQ(id->text(), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(Uuid, ParseRefusesAnythingButTheStrictForm) {
  const char* cases[] = {
      "",
      "00112233-4455-6677-8899-aabbccddeef",    // 35 characters
      "00112233-4455-6677-8899-aabbccddeeff0",  // 37 characters
      "001122334-455-6677-8899-aabbccddeeff",   // dash one place late
      "00112233-4455-6677-8899+aabbccddeeff",   // wrong separator
      "001122330445506677088990aabbccddeeff",   // no separators, right length
      "0011223g-4455-6677-8899-aabbccddeeff",   // not hexadecimal
      "{0112233-4455-6677-8899-aabbccddeef}",   // braces
      " 0112233-4455-6677-8899-aabbccddeeff",   // leading space
      "00112233-4455-6677-8899-aabbccddee\xC3\xA9",  // multi-byte character
  };
  // The last case is 36 bytes long because its final character takes two, so the digit check has
  // to refuse it, not the length check.
  for (const char* text : cases) EXPECT_FALSE(Uuid::parse(text)) << text;
}

}  // namespace
}  // namespace core
