/*
 * Translates desk values to and from the JSON of the wire, and bytes to and from base64 text.
 * valueToJson dispatches on the type held, valueFromJson on the JSON type and then on the single
 * key of an object; both recurse through lists. Numbers read from a message pass integer(), and
 * one malformed part makes the whole result absent. No state is kept between calls.
 */
#include "platform/desk/sim/protocol.h"

#include "platform/desk/text.h"

namespace desk::sim {
namespace {

using core::Json;

bool hasLoneSurrogate(std::string_view text) {
  size_t offset = 0;
  while (auto scalar = nextScalar(text, offset)) {
    if (*scalar >= 0xD800 && *scalar <= 0xDFFF) return true;
  }
  return false;
}

// Absent unless the number is whole and fits int64_t: 1.5 is refused, and so is
// 9223372036854775808, which get<int64_t>() would turn negative. The unsigned test is needed
// because is_number_integer() is true for unsigned numbers too.
std::optional<int64_t> integer(const Json& json) {
  if (json.is_number_unsigned() && json.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
  if (!json.is_number_integer()) return std::nullopt;
  return json.get<int64_t>();
}

std::optional<TextMarker> markerFromJson(const Json& json) {
  if (!json.is_array() || json.size() != 2) return std::nullopt;
  auto node = integer(json[0]);
  auto offset = integer(json[1]);
  // The node is unsigned in TextMarker, so a negative one would turn huge; the offset may be
  // negative.
  if (!node || !offset || *node < 0) return std::nullopt;
  return TextMarker{uint64_t(*node), *offset};
}

Json markerToJson(const TextMarker& marker) { return Json::array({marker.node, marker.offset}); }

}  // namespace

Json elementToJson(const Element& element) { return Json::array({element.pid, element.node}); }

std::optional<Element> elementFromJson(const Json& json) {
  if (!json.is_array() || json.size() != 2) return std::nullopt;
  auto pid = integer(json[0]);
  auto node = integer(json[1]);
  // A pid above INT32_MAX would be cut by the cast to pid_t and could name another process.
  if (!pid || !node || *pid < 0 || *pid > INT32_MAX || *node < 0) return std::nullopt;
  return Element{pid_t(*pid), uint64_t(*node)};
}

Json valueToJson(const Value& value) {
  struct Visitor {
    Json operator()(std::monostate) const { return nullptr; }
    Json operator()(const std::string& text) const {
      // A lone surrogate has no valid UTF-8 form, so such a string travels as UTF-16 units: "a"
      // followed by 0xD800 becomes {"utf16":[97,55296]}.
      if (!hasLoneSurrogate(text)) return text;
      Json units = Json::array();
      for (char16_t unit : toUtf16(text)) units.push_back(int(unit));
      return Json{{"utf16", units}};
    }
    Json operator()(bool flag) const { return flag; }
    Json operator()(int64_t number) const { return number; }
    Json operator()(const Range& range) const {
      return Json{{"range", Json::array({range.location, range.length})}};
    }
    Json operator()(const Element& element) const { return Json{{"element", elementToJson(element)}}; }
    Json operator()(const TextMarker& marker) const { return Json{{"marker", markerToJson(marker)}}; }
    Json operator()(const TextMarkerRange& range) const {
      return Json{{"markerRange", Json::array({markerToJson(range.start), markerToJson(range.end)})}};
    }
    Json operator()(const ValueList& list) const {
      Json array = Json::array();
      for (const Value& item : list) array.push_back(valueToJson(item));
      return array;
    }
  };
  return std::visit(Visitor{}, value.data);
}

std::optional<Value> valueFromJson(const Json& json) {
  if (json.is_null()) return Value{};
  if (json.is_string()) return Value{json.get<std::string>()};
  if (json.is_boolean()) return Value{json.get<bool>()};
  if (json.is_number()) {
    auto number = integer(json);
    if (!number) return std::nullopt;
    return Value{*number};
  }
  if (json.is_array()) {
    ValueList list;
    for (const Json& item : json) {
      auto value = valueFromJson(item);
      // One bad item refuses the whole list, so a caller never gets fewer items than were sent.
      if (!value) return std::nullopt;
      list.push_back(std::move(*value));
    }
    return Value{std::move(list)};
  }
  // The one key tells what the object holds; the size test also keeps begin() from being
  // dereferenced on an empty object.
  if (!json.is_object() || json.size() != 1) return std::nullopt;
  const std::string& key = json.begin().key();
  const Json& payload = json.begin().value();
  if (key == "range") {
    if (!payload.is_array() || payload.size() != 2) return std::nullopt;
    auto location = integer(payload[0]);
    auto length = integer(payload[1]);
    if (!location || !length) return std::nullopt;
    return Value{Range{*location, *length}};
  }
  if (key == "element") {
    auto element = elementFromJson(payload);
    if (!element) return std::nullopt;
    return Value{*element};
  }
  if (key == "marker") {
    auto marker = markerFromJson(payload);
    if (!marker) return std::nullopt;
    return Value{*marker};
  }
  if (key == "markerRange") {
    if (!payload.is_array() || payload.size() != 2) return std::nullopt;
    auto start = markerFromJson(payload[0]);
    auto end = markerFromJson(payload[1]);
    if (!start || !end) return std::nullopt;
    return Value{TextMarkerRange{*start, *end}};
  }
  if (key == "utf16") {
    if (!payload.is_array()) return std::nullopt;
    std::u16string units;
    for (const Json& unit : payload) {
      auto number = integer(unit);
      if (!number || *number < 0 || *number > 0xFFFF) return std::nullopt;
      units.push_back(char16_t(*number));
    }
    return Value{fromUtf16(units)};
  }
  return std::nullopt;
}

namespace {
constexpr std::string_view base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

// Takes three bytes at a time as a 24-bit group and writes it as four 6-bit digits, with '=' for
// digits that no input byte reaches: the single byte "M" (77) gives digits 19 and 16, hence
// "TQ==".
std::string toBase64(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
    // Without the uint8_t cast, a byte from 0x80 up could sign-extend and overwrite the bits of
    // the bytes before it.
    if (i + 1 < bytes.size()) group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= uint8_t(bytes[i + 2]);
    text += base64[(group >> 18) & 63];
    text += base64[(group >> 12) & 63];
    text += i + 1 < bytes.size() ? base64[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? base64[group & 63] : '=';
  }
  return text;
}

// Collects 6 bits per digit and emits a byte once 8 are there. For "TQ==", 19 and 16 make 1232 in
// 12 bits; shifted right by 4 that is 77, "M", and the 4 bits left over are dropped. Line breaks
// and other characters outside the alphabet are refused.
std::optional<std::string> fromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  uint32_t group = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      // Padding may stand only in the last two places of the text.
      if (i + 2 < text.size()) return std::nullopt;
      continue;
    }
    const size_t digit = base64.find(text[i]);
    if (digit == std::string_view::npos) return std::nullopt;
    group = (group << 6) | uint32_t(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += char((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace desk::sim
