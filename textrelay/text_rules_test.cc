/*
 * Table-driven checks of the three text rules: spacing between two characters, the script ranges
 * written without spaces, and the text allowed to travel by paste. Each test loops over its own
 * local table and uses EXPECT_EQ, so one failing row does not hide the rows after it. The streamed
 * name or code point tells which row failed.
 */
#include "textrelay/text_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace textrelay {
namespace {

TEST(SpacingRule, DecidesBetweenThePreviousCharacterAndTheText) {
  struct Case {
    const char* name;
    std::optional<std::string> previous;
    std::string text;
    bool space;
  };
  // The same character can differ by side. An emoji as `previous` measures two UTF-16 units and
  // gives false, but as `text` only its first scalar's category and script count, so it gives
  // true. The bytes ED B0 80 spell U+DC00, a lone low surrogate, which is one unit long.
  const Case cases[] = {
      {"letter then word", "o", "world", true},
      {"digit then word", "7", "apples", true},
      {"closing bracket then word", ")", "and", true},
      {"nothing read", std::nullopt, "word", false},
      {"empty previous", "", "word", false},
      {"empty text", "a", "", false},
      {"space", " ", "word", false},
      {"line feed", "\n", "word", false},
      {"no-break space", "\xC2\xA0", "word", false},
      {"left parenthesis (Ps)", "(", "word", false},
      {"left double quotation mark (Pi)", "\xE2\x80\x9C", "word", false},
      {"quotation mark", "\"", "word", false},
      {"apostrophe", "'", "word", false},
      {"grave accent", "`", "word", false},
      {"inverted exclamation mark", "\xC2\xA1", "word", false},
      {"inverted question mark", "\xC2\xBF", "word", false},
      {"private use", "\xEE\x80\x80", "word", false},
      {"unpaired surrogate", "\xED\xB0\x80", "word", false},
      {"emoji outside the BMP is two units", "\xF0\x9F\x98\x80", "word", false},
      {"two letters", "ab", "word", false},
      {"comma", "a", ",", false},
      {"full stop", "a", ".", false},
      {"percent sign", "a", "%", false},
      {"ellipsis", "a", "\xE2\x80\xA6", false},
      {"Arabic comma", "a", "\xD8\x8C", false},
      {"Devanagari danda", "a", "\xE0\xA5\xA4", false},
      {"closing bracket (Pe)", "a", ")", false},
      {"right double quotation mark (Pf)", "a", "\xE2\x80\x9D", false},
      {"low line (Pc)", "a", "_", false},
      {"combining acute accent (Mn)", "a", "\xCC\x81", false},
      {"text starting with a space", "a", " b", false},
      {"text starting with a tab", "a", "\tb", false},
      {"CJK before", "\xE4\xB8\xAD", "word", false},
      {"CJK text", "a", "\xE4\xB8\xAD", false},
      {"Thai text", "a", "\xE0\xB8\x81", false},
      {"Katakana text", "a", "\xE3\x82\xAB", false},
      {"opening bracket text", "a", "(b)", true},
      {"emoji text after a letter", "a", "\xF0\x9F\x98\x80", true},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> previous;
    // The view borrows the string held in the table, which outlives the call. An absent value
    // stays absent, so "nothing read" and "empty previous" remain separate cases.
    if (c.previous) previous = *c.previous;
    EXPECT_EQ(joinsWithSpace(previous, c.text), c.space) << c.name;
  }
}

TEST(SpacingRule, UnspacedScriptsAreBoundedByTheirRanges) {
  struct Case {
    char32_t scalar;
    bool unspaced;
  };
  // Rows sit on the range edges, so an off-by-one shows up: 0x0DFF is outside, 0x0E00 and 0x0EFF
  // are inside, and 0x0F00 is outside again. The gap between 0x4DBF and 0x4E00 is probed with
  // 0x4DC0.
  const Case cases[] = {{0x0DFF, false}, {0x0E00, true}, {0x0EFF, true}, {0x0F00, false}, {0x109F, true},
                        {0x1780, true},  {0x2E7F, false}, {0x2E80, true}, {0x30FF, true},  {0x3100, false},
                        {0x4DBF, true},  {0x4DC0, false}, {0x9FFF, true}, {0xF900, true},  {0xFFEF, true},
                        {0xFFF0, false}, {0x20000, true}, {0x3FFFF, true}, {0x40000, false}};
  for (const Case& c : cases) EXPECT_EQ(unspaced(c.scalar), c.unspaced) << std::hex << uint32_t(c.scalar);
}

TEST(PasteText, RefusesLineBreaksAndControlsButKeepsTheJoiners) {
  struct Case {
    const char* name;
    std::string text;
    bool safe;
  };
  // Some literals are split before `b` because a hex escape takes every hex digit that follows it:
  // `\xADb` would be read as one oversized escape, not as byte AD and the letter b. The zero width
  // space is refused although it is a format character like the four permitted ones, which shows
  // that the exception goes by code point and not by category.
  const Case cases[] = {
      {"plain", "Hello world", true},
      {"soft hyphen", "a\xC2\xAD" "b", true},
      {"zero width non-joiner", "a\xE2\x80\x8C" "b", true},
      {"zero width joiner", "a\xE2\x80\x8D" "b", true},
      {"word joiner", "a\xE2\x81\xA0" "b", true},
      {"tab", "a\tb", false},
      {"line feed", "a\nb", false},
      {"carriage return", "a\rb", false},
      {"next line", "a\xC2\x85" "b", false},
      {"line separator", "a\xE2\x80\xA8" "b", false},
      {"paragraph separator", "a\xE2\x80\xA9" "b", false},
      {"escape", "a\x1B" "b", false},
      {"zero width space (Cf)", "a\xE2\x80\x8B" "b", false},
      {"right-to-left override (Cf)", "a\xE2\x80\xAE" "b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(safePasteText(c.text), c.safe) << c.name;
}

}  // namespace
}  // namespace textrelay
