// Key translation over layouts compiled from the system's XKB files.
#include <gtest/gtest.h>

#include <string>

#include "platform/desk/input_source.h"

namespace desk {
namespace {

// The outcome of one translation, with the dead-key state it left behind so that a test can check
// all three together.
struct Typed {
  TranslateStatus status;
  std::u16string units;
  uint32_t deadKeyState;
};

// Every call starts from a dead-key state of 0, so a non-zero state in the result was set by that
// one translation. The limit of 4 units leaves room for a symbol's one or two UTF-16 units.
Typed type(const KeyLayoutData& layout, uint16_t key, uint32_t modifiers = commandKeyState,
           KeyAction action = KeyAction::down) {
  uint32_t deadKeyState = 0;
  KeyTranslation typed =
      keyTranslate(layout, key, action, modifiers, ansiKeyboardType, translateNoDeadKeys, deadKeyState, 4);
  return {typed.status, typed.units, deadKeyState};
}

TEST(KeyLayout, CommandTypesTheBaseSymbolOfTheFirstGroup) {
  struct Case {
    const char* layout;
    uint16_t key;
    std::u16string typed;
  };
  // A code names a position, so the letter depends on the layout: 16 is AD06, which types z in
  // "de". Code 52 has no key name and 127 is the last index of the 128-entry name table, also
  // without a name; both are ok with no units.
  const Case cases[] = {
      {"us", 9, u"v"},         {"us", 0, u"a"},         {"us(dvorak)", 9, u"k"}, {"us(dvorak)", 47, u"v"},
      {"fr", 9, u"v"},         {"fr", 0, u"q"},         {"de", 9, u"v"},         {"de", 16, u"z"},
      {"ru", 9, u"\u043c"},    {"us", 49, u" "},        {"us", 52, u""},         {"us", 127, u""},
  };
  for (const Case& c : cases) {
    const KeyLayoutData layout = compileKeyLayout(c.layout);
    ASSERT_TRUE(layout) << c.layout;
    const Typed typed = type(layout, c.key);
    EXPECT_EQ(typed.status, TranslateStatus::ok) << c.layout << " " << c.key;
    EXPECT_EQ(typed.units, c.typed) << c.layout << " " << c.key;
    EXPECT_EQ(typed.deadKeyState, 0u) << c.layout << " " << c.key;
  }
}

TEST(KeyLayout, ShiftKeyUpDeadKeysAndBadData) {
  const KeyLayoutData us = compileKeyLayout("us");
  EXPECT_EQ(type(us, 9, shiftKeyState).units, u"V");
  EXPECT_EQ(type(us, 9, commandKeyState, KeyAction::up).units, u"");
  // The first code past the name table is an error, unlike the unnamed 127 in the test before.
  EXPECT_EQ(type(us, 128).status, TranslateStatus::badKey);

  // The French layout's key right of P is a dead circumflex.
  const Typed dead = type(compileKeyLayout("fr"), 33);
  EXPECT_EQ(dead.status, TranslateStatus::ok);
  EXPECT_EQ(dead.units, u"");
  EXPECT_NE(dead.deadKeyState, 0u);

  // Neither call gets as far as the key: null data is refused before the cache is looked at, and
  // text that does not compile returns without replacing the cached keymap.
  EXPECT_EQ(type(std::make_shared<const std::string>("xkb_keymap { nonsense"), 9).status, TranslateStatus::badLayout);
  EXPECT_EQ(type(nullptr, 9).status, TranslateStatus::badLayout);
  EXPECT_FALSE(compileKeyLayout("no-such-layout"));
}

}  // namespace
}  // namespace desk
