/*
 * Pins down what parseJsonLine accepts and refuses and what writeJson prints, mostly through two
 * tables of named cases, each run by one loop. Accepted text is parsed and written back, so one
 * expected string checks both functions; refused text must give a printable ASCII reason. Two
 * further tests cover what the round trip cannot show: the number type stored for a literal, and
 * the writing of values that no parse could produce.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace core {
namespace {

// The depth counts arrays, the innermost one empty: 2 gives "[[]]". It must be at least 1 for
// valid JSON.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct ValidCase {
  const char* name;
  std::string text;
  // Differs from `text` where the writer normalises: "1e2" comes back as 100.0 and the escape "\/"
  // as a plain slash.
  std::string written;  // writeJson of the parsed value
};

TEST(JsonParse, AcceptsStandardDocuments) {
  const std::vector<ValidCase> cases = {
      {"empty object", "{}", "{}"},
      {"surrounding whitespace", " \t\r\n[1, 2.5, -3]\n ", "[1,2.5,-3]"},
      {"every literal", "[true,false,null,\"x\"]", "[true,false,null,\"x\"]"},
      {"top-level string", "\"x\"", "\"x\""},
      {"top-level zero", "0", "0"},
      {"negative zero integer", "-0", "0"},
      {"exponent forms", "[1e2,1E+2,1.5e-3]", "[100.0,100.0,0.0015]"},
      {"underflow becomes zero", "1e-400", "0.0"},
      {"largest unsigned", "18446744073709551615", "18446744073709551615"},
      {"smallest signed", "-9223372036854775808", "-9223372036854775808"},
      {"surrogate pair escape", "\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
      {"escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\"", "\"\\\"\\\\/\\b\\f\\n\\r\\tA\""},
      {"escaped NUL is text, not the end", "\"a\\u0000b\"", "\"a\\u0000b\""},
      {"raw DEL is not a control character", "\"\x7F\"", "\"\x7F\""},
      {"highest code point in UTF-8", "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x8F\xBF\xBF\""},
      {"keys come out sorted", "{\"b\":1,\"a\":{\"d\":2,\"c\":3}}", "{\"a\":{\"c\":3,\"d\":2},\"b\":1}"},
      {"deepest allowed nesting", nested(maximumJsonDepth), nested(maximumJsonDepth)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseJsonLine(c.text);
    // ASSERT, not EXPECT: dereferencing a failed parse below would trip the assert in
    // Expected::value. The streamed error() is evaluated only on failure, when an error exists.
    ASSERT_TRUE(parsed) << parsed.error().reason;
    EXPECT_EQ(writeJson(*parsed), c.written);
  }
}

struct InvalidCase {
  const char* name;
  // A std::string so that the NUL row keeps all 7 bytes; a char pointer would end at "[1]" and the
  // row would parse.
  std::string text;
  const char* reason = "";  // a fragment the reason must contain, when it matters
};

TEST(JsonParse, RefusesWhatStandardJsonDoesNotAllow) {
  using namespace std::string_literals;
  // Refusals come from three places: parseJsonLine itself (byte order mark, NUL), StrictBuilder
  // (duplicate keys, 64-bit range, nesting) and nlohmann's parser for the rest. For nesting, the
  // 513th '[' finds 512 containers open and fails, so the row of 100000 brackets stops there and
  // never reaches its missing closers.
  const std::vector<InvalidCase> cases = {
      {"empty line", ""},
      {"only whitespace", "  "},
      {"trailing comma in object", "{\"a\":1,}"},
      {"trailing comma in array", "[1,]"},
      {"line comment", "// note\n{}"},
      {"block comment", "/* note */ {}"},
      {"NaN", "NaN"},
      {"Infinity", "[Infinity]"},
      {"negative Infinity", "-Infinity"},
      {"second value", "{} {}"},
      {"trailing garbage", "{}x"},
      {"garbage after a NUL byte", "[1]\0[2]"s, "NUL byte at offset 3"},
      {"leading zero", "01"},
      {"negative leading zero", "-01"},
      {"bare fraction", ".5"},
      {"dangling point", "1."},
      {"plus sign", "+1"},
      {"empty exponent", "1e"},
      {"hexadecimal", "0x10"},
      {"exponent overflows to infinity", "1e400", "overflow"},
      {"negative exponent overflow", "[-1e400]", "overflow"},
      {"integer above 2^64-1", "18446744073709551616", "out of 64-bit range"},
      {"integer below -2^63", "-9223372036854775809", "out of 64-bit range"},
      {"lone high surrogate", "\"\\ud800\""},
      {"lone low surrogate", "\"\\udc00\""},
      {"high surrogate before a letter", "\"\\ud800\\u0041\""},
      {"two high surrogates", "\"\\udbff\\udbff\""},
      {"bad hex in escape", "\"\\u00G0\""},
      {"unknown escape", "\"\\x41\""},
      {"control character in string", "\"a\x01\""},
      {"raw newline in string", "\"a\nb\""},
      {"raw tab in string", "\"a\tb\""},
      {"overlong UTF-8", "\"\xC0\x80\""},
      {"UTF-8 encoded surrogate", "\"\xED\xA0\x80\""},
      {"byte 0xFF", "\"\xFF\""},
      {"truncated UTF-8 sequence", "\"\xE2\x82\""},
      {"above U+10FFFF", "\"\xF4\x90\x80\x80\""},
      {"invalid UTF-8 outside a string", "[\xC3\xA9]"},
      {"byte order mark", "\xEF\xBB\xBF{}", "byte order mark"},
      {"duplicate key", "{\"a\":1,\"a\":2}", "duplicate key"},
      {"nesting one level too deep", nested(maximumJsonDepth + 1), "nesting deeper than 512"},
      {"very deep nesting", std::string(100000, '['), "nesting deeper"},
      {"missing colon", "{\"a\" 1}"},
      {"number as key", "{1:2}"},
      {"single quotes", "'a'"},
      {"unterminated string", "\"abc"},
      {"truncated literal", "tru"},
      {"missing comma", "[1 2]"},
      {"unclosed object", "{\"a\":1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseJsonLine(c.text);
    ASSERT_FALSE(parsed) << writeJson(*parsed);
    // For nlohmann's errors this is the text left by describe, which cuts off the bytes last read;
    // without that cut, the ill-formed UTF-8 rows could fail the ASCII check below.
    const std::string& reason = parsed.error().reason;
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    // Reasons go into replies and must themselves be valid (ASCII) text.
    for (char ch : reason) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << reason;
  }
}

TEST(JsonParse, KeepsIntegersApartFromFractions) {
  auto parsed = parseJsonLine("[7, -7, 7.0, 7e0, 18446744073709551615]");
  ASSERT_TRUE(parsed);
  const Json& v = *parsed;
  EXPECT_TRUE(v[0].is_number_unsigned());
  // is_number_integer is also true for unsigned values, so the next line checks the sign through
  // the value.
  EXPECT_TRUE(v[1].is_number_integer());
  EXPECT_EQ(v[1].get<int64_t>(), -7);
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_TRUE(v[3].is_number_float());
  // A double cannot hold 2^64 - 1 exactly, so equality here shows that no digit was lost on the
  // way.
  EXPECT_EQ(v[4].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
}

TEST(JsonWrite, NeverFailsOnValuesBuiltInCode) {
  // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
  // 'b' is one.
  Json reply = {{"status", "inserted"}, {"id", 3}, {"bad", std::string("a\xFF" "b")},
                {"nan", std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_EQ(writeJson(reply), "{\"bad\":\"a\xEF\xBF\xBD" "b\",\"id\":3,\"nan\":null,\"status\":\"inserted\"}");
}

}  // namespace
}  // namespace core
