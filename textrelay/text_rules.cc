/*
 * Decides whether a space belongs between the character before the caret and new text, and whether
 * text may be pasted, from Unicode general categories plus fixed code point lists. The spacing
 * rule decodes one scalar from each side and asks for a space unless some check objects, while the
 * paste rule scans scalars until one is refused. No state is kept between calls.
 */
#include "textrelay/text_rules.h"

#include <utf8proc.h>

#include "platform/desk/text.h"

namespace textrelay {
namespace {

utf8proc_category_t category(char32_t scalar) { return utf8proc_category(utf8proc_int32_t(scalar)); }

// Separators, controls, format, surrogates, private use and unassigned.
bool invisible(char32_t scalar) {
  switch (category(scalar)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
      return true;
    default:
      return false;
  }
}

// Straight quotes can open or close, so they also appear in leansOnPrevious: neither `"` then
// `word` nor `a` then `"` gets a space.
bool opensText(char32_t scalar) {
  const auto c = category(scalar);
  if (c == UTF8PROC_CATEGORY_PS || c == UTF8PROC_CATEGORY_PI) return true;
  return scalar == U'"' || scalar == U'\'' || scalar == U'`' || scalar == U'\u00A1' || scalar == U'\u00BF';
}

// Opening brackets are absent on purpose: `a` followed by `(b)` does get a space.
bool leansOnPrevious(char32_t scalar) {
  switch (category(scalar)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      break;
  }
  switch (scalar) {
    case U'!': case U'"': case U'%': case U'\'': case U',': case U'.': case U':': case U';': case U'?':
    case U'\u060C': case U'\u061B': case U'\u061F': case U'\u0964': case U'\u0965': case U'\u2026':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool unspaced(char32_t s) {
  return (s >= 0x0E00 && s <= 0x0EFF) || (s >= 0x1000 && s <= 0x109F) || (s >= 0x1780 && s <= 0x17FF) ||
         (s >= 0x2E80 && s <= 0x30FF) || (s >= 0x3400 && s <= 0x4DBF) || (s >= 0x4E00 && s <= 0x9FFF) ||
         (s >= 0xF900 && s <= 0xFAFF) || (s >= 0xFF00 && s <= 0xFFEF) || (s >= 0x20000 && s <= 0x3FFFF);
}

bool joinsWithSpace(std::optional<std::string_view> previous, std::string_view text) {
  // A character outside the BMP takes two UTF-16 units, so an emoji passed whole is turned down
  // here, as is an empty string.
  if (!previous || desk::utf16Length(*previous) != 1) return false;
  size_t offset = 0;
  const auto p = desk::nextScalar(*previous, offset);
  offset = 0;
  const auto t = desk::nextScalar(text, offset);
  if (!p || !t) return false;
  if (invisible(*p) || opensText(*p) || unspaced(*p)) return false;
  if (invisible(*t) || leansOnPrevious(*t) || unspaced(*t)) return false;
  return true;
}

bool safePasteText(std::string_view text) {
  size_t offset = 0;
  while (auto scalar = desk::nextScalar(text, offset)) {
    const char32_t s = *scalar;
    // U+2028 and U+2029 are in categories Zl and Zp, so the Cc/Cf test below would let them
    // through.
    if ((s >= 0x0A && s <= 0x0D) || s == 0x85 || s == 0x2028 || s == 0x2029) return false;
    const auto c = category(s);
    const bool allowedFormat = s == 0x00AD || s == 0x200C || s == 0x200D || s == 0x2060;
    if ((c == UTF8PROC_CATEGORY_CC || c == UTF8PROC_CATEGORY_CF) && !allowedFormat) return false;
  }
  return true;
}

}  // namespace textrelay
