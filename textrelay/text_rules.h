// The text rules shared by insertion, paste and the guardian: whether a space
// must separate the character before the caret from new text, and which text
// may travel by paste. Pure functions over Unicode general categories.
#pragma once

#include <optional>
#include <string_view>

namespace textrelay {

// True when a space must go between `previous` (the one UTF-16 unit before the
// insertion point, absent when unread) and `text`.
bool joinsWithSpace(std::optional<std::string_view> previous, std::string_view text);

// True for scalars of scripts written without spaces between words.
bool unspaced(char32_t scalar);

// False when the text holds a line break or a control or format character
// other than the soft hyphen and the zero-width (non-)joiners and word joiner.
bool safePasteText(std::string_view text);

}  // namespace textrelay
