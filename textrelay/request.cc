/*
 * Parsing goes from the outside in: the line must be a JSON object, then id and op are checked,
 * and op picks the branch that builds the operation. Each branch first settles the key set and
 * only then reads its fields through the small helpers above, which return nullopt for a bad
 * value. The first nullopt ends the parse, so no partly filled Request leaves this code.
 */
#include "textrelay/request.h"

#include <initializer_list>

#include "core/decimal.h"
#include "core/uuid.h"

namespace textrelay {
namespace {

using core::Json;

// Equal size plus every listed key found leaves no room for an extra key, provided the list itself
// holds no duplicates.
bool hasExactly(const Json& object, std::initializer_list<std::string_view> keys) {
  if (object.size() != keys.size()) return false;
  for (std::string_view key : keys) {
    if (object.find(key) == object.end()) return false;
  }
  return true;
}

// A token or ticket: a string of exactly 36 UTF-8 bytes (a UUID's length).
std::optional<std::string> token(const Json& value) {
  // The type test has to come first, because get_ref throws on a value that is not a string.
  if (!value.is_string() || value.get_ref<const std::string&>().size() != 36) return std::nullopt;
  return value.get<std::string>();
}

// An integer of at least `minimum`; fractions and booleans are not integers.
std::optional<uint64_t> atLeast(const Json& value, uint64_t minimum) {
  // Unsigned goes first because is_number_integer also holds for unsigned values;
  // 18446744073709551615 read as int64_t would turn into -1 and be refused.
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    return number >= minimum ? std::optional<uint64_t>(number) : std::nullopt;
  }
  if (value.is_number_integer()) {
    const int64_t number = value.get<int64_t>();
    // The sign is tested before the cast, since -1 cast to uint64_t would pass any minimum.
    return number >= 0 && uint64_t(number) >= minimum ? std::optional<uint64_t>(uint64_t(number)) : std::nullopt;
  }
  return std::nullopt;
}

// Decimal digits only, no sign or spaces, within 64 bits; the host may pad
// with leading zeros.
std::optional<uint64_t> unsignedDecimal(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return core::parseDecimal(value.get_ref<const std::string&>(), {.leadingZeros = true});
}

}  // namespace

std::optional<Request> parseRequest(std::string_view line) {
  auto parsed = core::parseJsonLine(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // Through a const reference operator[] cannot insert a missing key and requires it to exist, so
  // hasExactly must run before any object["..."] below.
  const Json& object = *parsed;
  auto id = object.find("id");
  if (id == object.end() || !atLeast(*id, 1)) return std::nullopt;
  auto op = object.find("op");
  if (op == object.end() || !op->is_string()) return std::nullopt;
  const std::string& name = op->get_ref<const std::string&>();

  // The permission branch assigns nothing because the operation already starts as
  // PermissionRequest.
  Request request{*id, PermissionRequest{}};
  if (name == "permission") {
    if (!hasExactly(object, {"id", "op"})) return std::nullopt;
  } else if (name == "capture") {
    if (!hasExactly(object, {"id", "op"})) return std::nullopt;
    request.operation = CaptureRequest{};
  } else if (name == "insert") {
    if (!hasExactly(object, {"id", "op", "token", "text"})) return std::nullopt;
    auto tokenText = token(object["token"]);
    const Json& text = object["text"];
    if (!tokenText || !text.is_string()) return std::nullopt;
    request.operation = InsertRequest{std::move(*tokenText), text.get<std::string>()};
  } else if (name == "paste") {
    if (!hasExactly(object, {"id", "op", "ticket", "marker", "changeCount", "expiresAt"})) return std::nullopt;
    auto ticket = token(object["ticket"]);
    if (!ticket) return std::nullopt;
    const Json& marker = object["marker"];
    // The UUID parse only validates; the marker is stored in its received spelling, letter case
    // included.
    if (!marker.is_string() || !core::Uuid::parse(marker.get_ref<const std::string&>())) return std::nullopt;
    auto changeCount = atLeast(object["changeCount"], 0);
    if (!changeCount) return std::nullopt;
    auto expiresAt = unsignedDecimal(object["expiresAt"]);
    if (!expiresAt) return std::nullopt;
    request.operation = PasteRequest{std::move(*ticket), marker.get<std::string>(), *changeCount, *expiresAt};
  } else if (name == "release") {
    if (!hasExactly(object, {"id", "op", "token"})) return std::nullopt;
    auto tokenText = token(object["token"]);
    if (!tokenText) return std::nullopt;
    request.operation = ReleaseRequest{std::move(*tokenText)};
  } else {
    return std::nullopt;
  }
  return request;
}

}  // namespace textrelay
