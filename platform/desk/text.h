// Text as the Accessibility interface counts it: UTF-16 code units. Strings
// are UTF-8 with unpaired surrogates in their three-byte form (see Value).
// Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desk {

// The next scalar (or unpaired surrogate) of `text` at `offset`, advancing
// `offset`; an ill-formed byte counts as one U+FFFD. nullopt at the end.
std::optional<char32_t> nextScalar(std::string_view text, size_t& offset);

int64_t utf16Length(std::string_view text);
std::u16string toUtf16(std::string_view text);
std::string fromUtf16(std::u16string_view text);

}  // namespace desk
