// Keyboard input sources and key layouts: the current keyboard layout and the
// translation of a key press into text under it, as the text input system
// answers them.
//
// Threading: InputSources belongs to one thread. keyTranslate is safe from
// any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace desk {

// A keyboard layout's Unicode key-layout data. Immutable and shared: the
// translation keeps a compiled form of the data it saw last, found again by
// the identity of this object.
using KeyLayoutData = std::shared_ptr<const std::string>;

struct KeyboardLayout {
  KeyLayoutData unicodeKeyLayoutData;  // null: the source has no such data
};

class InputSources {
 public:
  virtual ~InputSources() = default;
  // The input source the keyboard types with now; absent when there is none.
  virtual std::optional<KeyboardLayout> currentKeyboardLayout() = 0;
  // The kind of physical keyboard, which a layout may translate differently.
  virtual uint32_t keyboardType() = 0;
};

enum class KeyAction { down, up };

// Modifier key states of a translation: the event modifier bits shifted right
// by 8, as the layout data indexes them.
inline constexpr uint32_t commandKeyState = 0x01;
inline constexpr uint32_t shiftKeyState = 0x02;

// Translation options.
inline constexpr uint32_t translateNoDeadKeys = 0x01;

enum class TranslateStatus { ok, badLayout, badKey };

struct KeyTranslation {
  TranslateStatus status = TranslateStatus::badLayout;
  std::u16string units;  // at most the translation's maximumLength units
};

// The text that pressing `virtualKeyCode` with `modifierKeyState` types
// under `layout`; `deadKeyState` carries a pending dead key from one call to
// the next (0: none). Defined in linux/key_layout.cc, where the mapping onto
// XKB keymaps is stated.
KeyTranslation keyTranslate(const KeyLayoutData& layout, uint16_t virtualKeyCode, KeyAction action,
                            uint32_t modifierKeyState, uint32_t keyboardType, uint32_t options,
                            uint32_t& deadKeyState, size_t maximumLength);

// The layout data of an XKB layout such as "us" or "us(dvorak)", compiled
// from the system's XKB files; null when the name does not compile.
KeyLayoutData compileKeyLayout(const std::string& name);

// The one keyboard type this desktop reports.
inline constexpr uint32_t ansiKeyboardType = 40;

}  // namespace desk
