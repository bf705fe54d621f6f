// JSON values, a strict reader for one request line and a compact writer.
//
// Json is nlohmann::json: objects are std::map, so keys stay sorted ascending by
// byte value and writeJson needs no extra step to sort them. Both functions are
// pure and safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/expected.h"

namespace core {

using Json = nlohmann::json;

struct JsonError {
  std::string reason;  // plain ASCII words, safe to put into a reply
};

// Containers nested deeper than this are refused: the writer and most readers
// of a value recurse, and no message of ours comes anywhere near it.
inline constexpr int maximumJsonDepth = 512;

// Reads exactly one standard JSON value (RFC 8259) from `text`; whitespace may
// surround it. Refused: comments, trailing commas, NaN/Infinity, anything after
// the value, a byte order mark, NUL bytes, ill-formed UTF-8, lone surrogate
// escapes, duplicate object keys, numbers that overflow a double, integer
// literals outside the signed and unsigned 64-bit range (rather than turning
// them into inexact fractions), and nesting deeper than maximumJsonDepth.
// Integers stay integers (is_number_integer), up to 2^64 - 1 as unsigned.
Expected<Json, JsonError> parseJsonLine(std::string_view text);

// Compact text (no spaces, no newline) with keys sorted ascending. Strings
// that are not valid UTF-8 are written with U+FFFD in place of the bad bytes,
// and non-finite numbers as null, so writing never fails.
std::string writeJson(const Json& value);

}  // namespace core
