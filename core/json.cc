#include "core/json.h"

#include <vector>

namespace core {
namespace {

// Builds the value from nlohmann's SAX events so that the cases nlohmann
// accepts but we refuse (duplicate keys, over-long integers, deep nesting) are
// caught while parsing, with the byte position still known.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json& result() { return root_; }
  const std::string& reason() const { return reason_; }

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(number_integer_t value) { return add(value); }
  bool number_unsigned(number_unsigned_t value) { return add(value); }
  bool number_float(number_float_t value, const string_t& literal) {
    // nlohmann turns an integer literal that does not fit 64 bits into a
    // double, silently dropping digits; a fraction or exponent is fine.
    if (literal.find_first_of(".eE") == string_t::npos) {
      return fail("integer " + literal.substr(0, 24) + " out of 64-bit range");
    }
    return add(value);
  }
  bool string(string_t& value) { return add(std::move(value)); }
  bool binary(binary_t&) { return fail("binary value"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& name) {
    if (open_.back()->contains(name)) return fail("duplicate key in object");
    key_ = std::move(name);
    return true;
  }
  bool end_object() { open_.pop_back(); return true; }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { open_.pop_back(); return true; }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    return fail(describe(error.what()));
  }

 private:
  // nlohmann's messages read "[json.exception.parse_error.101] parse error at
  // line 1, column 4: syntax error while parsing value - <what>; last read:
  // '<bytes>'". Keep <what>: the bytes last read may be ill-formed UTF-8.
  static std::string describe(std::string_view message) {
    if (auto end = message.find("] "); end != std::string_view::npos) message.remove_prefix(end + 2);
    if (auto at = message.find(" - "); at != std::string_view::npos) message.remove_prefix(at + 3);
    else if (message.starts_with("parse error")) {
      if (auto colon = message.find(": "); colon != std::string_view::npos) message.remove_prefix(colon + 2);
    }
    if (auto last = message.find("; last read"); last != std::string_view::npos) message = message.substr(0, last);
    // A number literal is quoted in full; a line may hold a very long one.
    return std::string(message.substr(0, 160));
  }

  bool fail(std::string reason) {
    if (reason_.empty()) reason_ = std::move(reason);
    return false;
  }

  template <class V>
  Json* place(V&& value) {
    if (open_.empty()) {
      root_ = std::forward<V>(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::forward<V>(value));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::forward<V>(value);
    return &slot;
  }

  template <class V>
  bool add(V&& value) {
    place(std::forward<V>(value));
    return true;
  }

  bool open(Json container) {
    if (open_.size() >= static_cast<std::size_t>(maximumJsonDepth)) {
      return fail("nesting deeper than " + std::to_string(maximumJsonDepth));
    }
    open_.push_back(place(std::move(container)));
    return true;
  }

  Json root_;
  std::vector<Json*> open_;  // containers not yet closed, innermost last
  string_t key_;
  std::string reason_;
};

}  // namespace

Expected<Json, JsonError> parseJsonLine(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return unexpected(JsonError{"byte order mark before the value"});
  // nlohmann's lexer takes a NUL byte for the end of input, which would let
  // anything after it through.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return unexpected(JsonError{"NUL byte at offset " + std::to_string(nul)});
  }
  StrictBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false)) {
    return unexpected(JsonError{builder.reason()});
  }
  return std::move(builder.result());
}

std::string writeJson(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace core
