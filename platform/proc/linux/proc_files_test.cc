/*
 * Feeds fixed texts to the parsers and the decimal writer, without touching /proc. The stat cases
 * cover awkward command names and records cut at different points, where fields that were not held
 * whole must keep their zero defaults.
 */
#include "platform/proc/linux/proc_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace proc::linux_proc {
namespace {

// Fields 3 to 22 of a stat record: state, parent, pgrp, session, tty, tpgid
// (-1 without a terminal), flags, ..., start time.
constexpr char statTail[] = "S 41 42 42 0 -1 4194560 97 0 0 0 3 1 0 0 20 0 1 0 8812 1234";

// In the shared tail the state is field 3, which puts 8812 at field 22, the start stamp. Cut
// records still parse: "S 4" has no separator after the parent, so lastField stays 3 and the
// parent 0.
TEST(ParseStatLine, ReadsTheFieldsAfterTheLastParenthesisAndTrustsOnlyWholeOnes) {
  struct Case {
    const char* name;
    std::string record;
    bool parsed;
    int lastField;
    char state;
    pid_t parent;
    uint64_t start;
  } cases[] = {
      {"plain name", std::string("7 (sh) ") + statTail + " 0\n", true, 22, 'S', 41, 8812},
      {"name with spaces and parentheses", std::string("7 (a) (b c)) ") + statTail + "\n", true, 22, 'S', 41, 8812},
      {"zombie", "7 (sh) Z 1 7 7 0 -1 4194560\n", true, 9, 'Z', 1, 0},
      {"head cut inside the flags", "7 (sh) S 41 42 42 0 -1 41", true, 8, 'S', 41, 0},
      {"head cut inside the parent", "7 (sh) S 4", true, 3, 'S', 0, 0},
      {"no closing parenthesis", "7 (sh S 41", false, 0, 0, 0, 0},
      {"nothing after the name", "7 (sh) ", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    StatLine line;
    ASSERT_EQ(parseStatLine(c.record.c_str(), &line), c.parsed) << c.name;
    // A refused record promises nothing about the fields.
    if (!c.parsed) continue;
    EXPECT_EQ(line.lastField, c.lastField) << c.name;
    EXPECT_EQ(line.state, c.state) << c.name;
    EXPECT_EQ(line.parentPid, c.parent) << c.name;
    EXPECT_EQ(line.startStamp, c.start) << c.name;
  }
  StatLine line;
  ASSERT_TRUE(parseStatLine((std::string("7 (sh) ") + statTail + "\n").c_str(), &line));
  // The -1 just before the flags must be stepped over without ending the parse.
  EXPECT_EQ(line.flags, 4194560u);
}

TEST(ParseUids, TakesTheRealThenTheEffectiveUser) {
  // Starting from 9 shows that the effective user's 0 was really written.
  uid_t real = 9, effective = 9;
  EXPECT_TRUE(parseUids("Name:\tsh\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t5\t5\t5\t5\n", &real, &effective));
  EXPECT_EQ(real, 1000u);
  EXPECT_EQ(effective, 0u);
  EXPECT_FALSE(parseUids("Name:\tsh\nGid:\t5\t5\t5\t5\n", &real, &effective));
}

TEST(WriteDecimal, WritesTheDigitsAndEndsWithANul) {
  struct Case {
    uint64_t number;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {2147483647, "2147483647"}, {UINT64_MAX, "18446744073709551615"}};
  for (const Case& c : cases) {
    char text[24];
    // The filler leaves no NUL in the buffer, so the comparison depends on the one writeDecimal
    // adds. The 24 bytes hold the longest case, 20 digits and its NUL.
    memset(text, 'x', sizeof text);
    char* end = writeDecimal(text, c.number);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(end, text + strlen(c.text));
  }
}

}  // namespace
}  // namespace proc::linux_proc
