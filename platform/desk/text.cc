/*
 * Converts between UTF-8 and UTF-16 and counts UTF-16 units. nextScalar() is the only UTF-8
 * decoder; utf16Length() and toUtf16() both loop over it, so the count matches the converted
 * length even for ill-formed input. fromUtf16() writes an unpaired surrogate as three bytes, which
 * nextScalar() accepts, so it survives the trip both ways.
 */
#include "platform/desk/text.h"

namespace desk {

std::optional<char32_t> nextScalar(std::string_view text, size_t& offset) {
  if (offset >= text.size()) return std::nullopt;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(offset);
  int extra = 0;
  char32_t scalar = 0;
  // Smallest value the chosen length may carry; it rejects overlong forms, as E0 80 80 decodes to
  // 0, below 0x800.
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++offset;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, scalar = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, scalar = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, scalar = lead & 0x07, minimum = 0x10000;
  } else {
    ++offset;
    return U'\uFFFD';
  }
  // Needs the last continuation byte in range. On failure, here and below, just one byte is
  // consumed: E4 B8 at the end gives two U+FFFD.
  if (offset + extra >= text.size()) {
    ++offset;
    return U'\uFFFD';
  }
  for (int i = 1; i <= extra; ++i) {
    const unsigned char next = byte(offset + i);
    if ((next & 0xC0) != 0x80) {
      ++offset;
      return U'\uFFFD';
    }
    scalar = (scalar << 6) | (next & 0x3F);
  }
  // Surrogates in three-byte form are let through on purpose: they are how an
  // unpaired UTF-16 unit travels.
  if (scalar < minimum || scalar > 0x10FFFF) {
    ++offset;
    return U'\uFFFD';
  }
  offset += extra + 1;
  return scalar;
}

int64_t utf16Length(std::string_view text) {
  int64_t units = 0;
  size_t offset = 0;
  while (auto scalar = nextScalar(text, offset)) units += *scalar >= 0x10000 ? 2 : 1;
  return units;
}

std::u16string toUtf16(std::string_view text) {
  std::u16string units;
  // Enough for any input: no UTF-8 form yields more units than it has bytes.
  units.reserve(text.size());
  size_t offset = 0;
  // Tests the optional, not the scalar, so U+0000 does not end the loop.
  while (auto scalar = nextScalar(text, offset)) {
    if (*scalar >= 0x10000) {
      // U+1F600 leaves v = 0xF600, which gives D83D and DE00.
      const char32_t v = *scalar - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(*scalar));
    }
  }
  return units;
}

std::string fromUtf16(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t scalar = units[i];
    // Only a high surrogate directly followed by a low one is joined: D83D DE00 becomes 0x1F600. A
    // lone one falls to the three-byte branch, DC00 as ED B0 80.
    if (scalar >= 0xD800 && scalar <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      scalar = 0x10000 + ((scalar - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    if (scalar < 0x80) {
      text.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
      text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
      text.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
      text.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
  }
  return text;
}

}  // namespace desk
