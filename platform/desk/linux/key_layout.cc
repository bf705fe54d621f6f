// Key layouts on XKB. The layout data is the text of a compiled XKB keymap
// (xkb_keymap_get_as_string); nobody here wrote a layout, they come from the
// system's XKB files. The translation maps the layout questions onto XKB in
// this one place:
//
// - A virtual key code names a physical key by its position on an ANSI
//   keyboard; keyNames gives each one's XKB key name (9, the ANSI V key, is
//   AB04). A code without a name types nothing.
// - XKB has no Command level: a modifier state with Command (alone or with
//   others but Shift) selects the key's symbol in the keymap's first group at
//   its base level; Shift selects the second level.
// - The keyboard type is not looked at: this desktop reports one fixed type.
// - A dead-key symbol types nothing and leaves the dead-key state non-zero
//   (its keysym), with or without translateNoDeadKeys; the next translation
//   starts from that state but does not compose with it.
// - A key-up types nothing. Data that does not compile is badLayout.
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/desk/input_source.h"

namespace desk {
namespace {

constexpr auto keyNames = [] {
  std::array<const char*, 128> names{};
  const std::pair<int, const char*> table[] = {
      {0, "AC01"},  {1, "AC02"},  {2, "AC03"},  {3, "AC04"},  {4, "AC06"},  {5, "AC05"},  {6, "AB01"},
      {7, "AB02"},  {8, "AB03"},  {9, "AB04"},  {10, "LSGT"}, {11, "AB05"}, {12, "AD01"}, {13, "AD02"},
      {14, "AD03"}, {15, "AD04"}, {16, "AD06"}, {17, "AD05"}, {18, "AE01"}, {19, "AE02"}, {20, "AE03"},
      {21, "AE04"}, {22, "AE06"}, {23, "AE05"}, {24, "AE12"}, {25, "AE09"}, {26, "AE07"}, {27, "AE11"},
      {28, "AE08"}, {29, "AE10"}, {30, "AD12"}, {31, "AD09"}, {32, "AD07"}, {33, "AD11"}, {34, "AD08"},
      {35, "AD10"}, {36, "RTRN"}, {37, "AC09"}, {38, "AC07"}, {39, "AC11"}, {40, "AC08"}, {41, "AC10"},
      {42, "BKSL"}, {43, "AB08"}, {44, "AB10"}, {45, "AB06"}, {46, "AB07"}, {47, "AB09"}, {48, "TAB"},
      {49, "SPCE"}, {50, "TLDE"}, {51, "BKSP"}, {53, "ESC"},  {65, "KPDL"}, {67, "KPMU"}, {69, "KPAD"},
      {75, "KPDV"}, {76, "KPEN"}, {78, "KPSU"}, {81, "KPEQ"}, {82, "KP0"},  {83, "KP1"},  {84, "KP2"},
      {85, "KP3"},  {86, "KP4"},  {87, "KP5"},  {88, "KP6"},  {89, "KP7"},  {91, "KP8"},  {92, "KP9"},
  };
  for (const auto& [code, name] : table) names[size_t(code)] = name;
  return names;
}();

struct ContextDeleter {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;

xkb_context* context() {
  // No names from the environment: a layout means the same in every process.
  static const std::unique_ptr<xkb_context, ContextDeleter> shared([] {
    xkb_context* made = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    // Data that does not compile is an answer (badLayout), not a message on
    // the program's standard error.
    if (made) xkb_context_set_log_fn(made, [](xkb_context*, xkb_log_level, const char*, va_list) {});
    return made;
  }());
  return shared.get();
}

// Compiling keymap text takes milliseconds, so the keymap of the data seen
// last stays; the data object is held with it, so its address is not reused
// while it names this keymap.
struct Compiled {
  KeyLayoutData data;
  Keymap keymap;
};

std::mutex cacheLock;
Compiled cache;

bool isDeadKey(xkb_keysym_t symbol) { return symbol >= XKB_KEY_dead_grave && symbol <= 0xfe8f; }

void appendUtf16(std::u16string& units, char32_t scalar) {
  if (scalar < 0x10000) {
    units.push_back(char16_t(scalar));
  } else {
    scalar -= 0x10000;
    units.push_back(char16_t(0xD800 + (scalar >> 10)));
    units.push_back(char16_t(0xDC00 + (scalar & 0x3FF)));
  }
}

}  // namespace

KeyTranslation keyTranslate(const KeyLayoutData& layout, uint16_t virtualKeyCode, KeyAction action,
                            uint32_t modifierKeyState, uint32_t /*keyboardType*/, uint32_t /*options*/,
                            uint32_t& deadKeyState, size_t maximumLength) {
  if (!layout || !context()) return {TranslateStatus::badLayout, {}};
  std::lock_guard<std::mutex> hold(cacheLock);
  if (cache.data != layout) {
    Keymap keymap(xkb_keymap_new_from_string(context(), layout->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return {TranslateStatus::badLayout, {}};
    cache = Compiled{layout, std::move(keymap)};
  }
  if (virtualKeyCode >= keyNames.size()) return {TranslateStatus::badKey, {}};
  KeyTranslation result{TranslateStatus::ok, {}};
  const char* name = keyNames[virtualKeyCode];
  if (action != KeyAction::down || !name) return result;
  const xkb_keycode_t key = xkb_keymap_key_by_name(cache.keymap.get(), name);
  if (key == XKB_KEYCODE_INVALID) return result;
  const xkb_level_index_t level = (modifierKeyState & shiftKeyState) ? 1 : 0;
  const xkb_keysym_t* symbols = nullptr;
  if (xkb_keymap_key_get_syms_by_level(cache.keymap.get(), key, 0, level, &symbols) < 1) return result;
  if (isDeadKey(symbols[0])) {
    deadKeyState = symbols[0];
    return result;
  }
  deadKeyState = 0;
  const char32_t scalar = xkb_keysym_to_utf32(symbols[0]);
  if (scalar == 0) return result;
  appendUtf16(result.units, scalar);
  if (result.units.size() > maximumLength) result.units.clear();
  return result;
}

KeyLayoutData compileKeyLayout(const std::string& name) {
  if (!context()) return nullptr;
  // "us(dvorak)": layout "us", variant "dvorak".
  std::string layout = name, variant;
  if (const size_t open = name.find('('); open != std::string::npos && name.back() == ')') {
    layout = name.substr(0, open);
    variant = name.substr(open + 1, name.size() - open - 2);
  }
  if (layout.empty()) return nullptr;
  const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), nullptr};
  Keymap keymap(xkb_keymap_new_from_names(context(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return nullptr;
  char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return nullptr;
  auto data = std::make_shared<const std::string>(text);
  free(text);
  return data;
}

}  // namespace desk
