/*
 * Checks parseRequest from both sides: a table of lines that must yield nullopt, and a few
 * accepted lines whose stored fields are compared with what was sent. The accepted lines sit on
 * the edges of the rules, such as the largest 64-bit numbers, a zero change count and an empty
 * text. The lines are built by splicing one sample value into raw JSON strings.
 */
#include "textrelay/request.h"

#include <gtest/gtest.h>

#include <string>

namespace textrelay {
namespace {

// Both 36 bytes long and a well-formed UUID, so it can stand as token, ticket or marker.
const std::string sampleToken = "0f0e0d0c-0b0a-4908-8706-050403020100";

// The token is spliced in without JSON escaping, so a quote or backslash in it would change the
// line's structure.
std::string insertLine(const std::string& token) {
  return R"({"id":1,"op":"insert","token":")" + token + R"(","text":"hi"})";
}

TEST(Request, MalformedLinesAreNoRequest) {
  struct Case {
    const char* name;
    std::string line;
  };
  // A duplicate key must be caught while the JSON is parsed: once merged, the object would hold
  // just id and op and pass the key check. The id 1.0 fails because it parses as a floating-point
  // number. The bad marker is 36 bytes long, so its form and not its length is what fails, and
  // 18446744073709551616 is one more than 64 bits can hold.
  const Case cases[] = {
      {"not JSON", "capture"},
      {"trailing comma", R"({"id":1,"op":"capture",})"},
      {"two values", R"({"id":1,"op":"capture"} {})"},
      {"array", R"([{"id":1,"op":"capture"}])"},
      {"top-level string", R"("capture")"},
      {"id 0", R"({"id":0,"op":"capture"})"},
      {"negative id", R"({"id":-1,"op":"capture"})"},
      {"fractional id", R"({"id":1.5,"op":"capture"})"},
      {"id written as a fraction", R"({"id":1.0,"op":"capture"})"},
      {"boolean id", R"({"id":true,"op":"capture"})"},
      {"string id", R"({"id":"1","op":"capture"})"},
      {"no id", R"({"op":"capture"})"},
      {"no op", R"({"id":1})"},
      {"numeric op", R"({"id":1,"op":7})"},
      {"unknown op", R"({"id":1,"op":"type"})"},
      {"extra key", R"({"id":1,"op":"capture","extra":1})"},
      {"duplicate key", R"({"id":1,"op":"capture","op":"capture"})"},
      {"permission with a token", R"({"id":1,"op":"permission","token":"x"})"},
      {"insert without text", R"({"id":1,"op":"insert","token":")" + sampleToken + R"("})"},
      {"insert with 35-byte token", insertLine(sampleToken.substr(1))},
      {"insert with 37-byte token", insertLine(sampleToken + "0")},
      {"insert with numeric text", R"({"id":1,"op":"insert","token":")" + sampleToken + R"(","text":5})"},
      {"release with numeric token", R"({"id":1,"op":"release","token":5})"},
      {"paste with negative change count",
       R"({"id":1,"op":"paste","ticket":")" + sampleToken + R"(","marker":")" + sampleToken +
           R"(","changeCount":-1,"expiresAt":"5"})"},
      {"paste with a marker that is no UUID",
       R"({"id":1,"op":"paste","ticket":")" + sampleToken + R"(","marker":"not-a-uuid-at-all-but-36-bytes-long!","changeCount":1,"expiresAt":"5"})"},
      {"paste with expiresAt 12a",
       R"({"id":1,"op":"paste","ticket":")" + sampleToken + R"(","marker":")" + sampleToken +
           R"(","changeCount":1,"expiresAt":"12a"})"},
      {"paste with numeric expiresAt",
       R"({"id":1,"op":"paste","ticket":")" + sampleToken + R"(","marker":")" + sampleToken +
           R"(","changeCount":1,"expiresAt":5})"},
      {"paste with expiresAt beyond 64 bits",
       R"({"id":1,"op":"paste","ticket":")" + sampleToken + R"(","marker":")" + sampleToken +
           R"(","changeCount":1,"expiresAt":"18446744073709551616"})"},
      {"paste with signed expiresAt",
       R"({"id":1,"op":"paste","ticket":")" + sampleToken + R"(","marker":")" + sampleToken +
           R"(","changeCount":1,"expiresAt":"+5"})"},
      {"paste with empty expiresAt",
       R"({"id":1,"op":"paste","ticket":")" + sampleToken + R"(","marker":")" + sampleToken +
           R"(","changeCount":1,"expiresAt":""})"},
      {"invalid UTF-8", "{\"id\":1,\"op\":\"insert\",\"token\":\"" + sampleToken + "\",\"text\":\"\xFF\"}"},
  };
  // EXPECT lets the loop go on after a failure, and the printed name tells which row was accepted.
  for (const Case& c : cases) EXPECT_FALSE(parseRequest(c.line)) << c.name;
}

TEST(Request, WellFormedLinesKeepTheirFields) {
  auto insert = parseRequest(R"({"text":"a\u0000b","token":")" + sampleToken + R"(","op":"insert","id":18446744073709551615})");
  ASSERT_TRUE(insert);
  // This id fits only an unsigned 64-bit integer, so a detour through int64_t would show up here
  // as -1.
  EXPECT_EQ(insert->id, core::Json(18446744073709551615ull));
  const auto& fields = std::get<InsertRequest>(insert->operation);
  EXPECT_EQ(fields.token, sampleToken);
  // The explicit length 3 is needed because a string built from the bare literal would stop at the
  // NUL and hold only "a".
  EXPECT_EQ(fields.text, std::string("a\0b", 3));

  // The marker is in upper case so that rewriting it in another case would be noticed.
  auto paste = parseRequest(R"({"id":2,"op":"paste","ticket":")" + sampleToken + R"(","marker":")" +
                            "0F0E0D0C-0B0A-4908-8706-050403020100" +
                            R"(","changeCount":0,"expiresAt":"18446744073709551615"})");
  ASSERT_TRUE(paste);
  const auto& pasteFields = std::get<PasteRequest>(paste->operation);
  EXPECT_EQ(pasteFields.marker, "0F0E0D0C-0B0A-4908-8706-050403020100") << "handed on as received";
  EXPECT_EQ(pasteFields.changeCount, 0u);
  EXPECT_EQ(pasteFields.expiresAt, UINT64_MAX);

  // Spaces around the object are accepted.
  EXPECT_TRUE(parseRequest(R"(  {"id":1,"op":"permission"}  )"));
  // Tildes could never form a UUID, so this pins that a token is checked for its length alone.
  EXPECT_TRUE(parseRequest(R"({"id":1,"op":"release","token":"~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"})"));
  EXPECT_TRUE(parseRequest(R"({"id":1,"op":"insert","token":")" + sampleToken + R"(","text":""})"))
      << "empty text is a request; insert refuses it";
}

}  // namespace
}  // namespace textrelay
