/*
 * Checks the command-line functions by feeding them whole lines as a user would type them. A
 * helper splits each line into words behind a program name, and the tests look either at the
 * values in the resulting command or just at whether there is one. The trim rules are tested apart
 * from parsing, with plain numbers against a source of 10 seconds.
 */
#include "recorder/app/command_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace recorder {
namespace {

// Puts a program name in front, so an empty line still gives one argument. The views point into
// the static storage, which the next call clears: use one result before asking for another.
std::vector<std::string_view> words(const std::string& line) {
  static std::vector<std::string> storage;  // keeps the views valid for the test
  storage.clear();
  std::istringstream in("screenreel " + line);
  for (std::string w; in >> w;) storage.push_back(w);
  return {storage.begin(), storage.end()};
}

TEST(CommandLine, PanelFormsCarryTheirValues) {
  auto command = parseCommandLine(words("out.mov en"));
  ASSERT_TRUE(command);
  auto panel = std::get<PanelOptions>(*command);
  EXPECT_EQ(panel.output, "out.mov");
  EXPECT_FALSE(panel.tr);
  EXPECT_EQ(panel.shape, CameraShape::circle);
  EXPECT_EQ(panel.placement, CameraPlacement{});
  EXPECT_FALSE(panel.format);

  // "oval" names no shape, and the parser then falls back to the circle instead of refusing the
  // line.
  panel = std::get<PanelOptions>(*parseCommandLine(words("out.mov tr oval")));
  EXPECT_TRUE(panel.tr);
  EXPECT_EQ(panel.shape, CameraShape::circle);

  // Nine arguments shrink to seven once the format pair is dropped, so position and size are still
  // read. The language is matched exactly: "TR" does not count as "tr". The y of 0 sits on the
  // edge of its range and must pass.
  panel = std::get<PanelOptions>(*parseCommandLine(words("out.mov TR portrait 0.5 0 0.72 --format 9:16")));
  EXPECT_FALSE(panel.tr);
  EXPECT_EQ(panel.shape, CameraShape::portrait);
  EXPECT_EQ(panel.placement.position, (geometry::Point{0.5, 0}));
  EXPECT_EQ(panel.placement.size, 0.72);
  EXPECT_EQ(panel.format, VideoFormat::fromText("9:16"));
}

// The rows come in pairs around each limit: sizes 0.12 and 0.72 pass while 0.11 and 0.73 do not.
// "nan" is a readable number, so only the range tests can turn it away, whereas "big" already
// fails to parse. A --trim line with a bad number falls through to the panel form, where its six
// words match no count.
TEST(CommandLine, AcceptsAndRefuses) {
  struct Case {
    const char* line;
    bool accepted;
  } cases[] = {
      {"out.mov en square 0.5 0.5 0.72", true},
      {"out.mov en square 0 1 0.12", true},
      {"out.mov en square 0.5 0.5 0.73", false},
      {"out.mov en square 0.5 0.5 0.11", false},
      {"out.mov en square -0.01 0.5 0.3", false},
      {"out.mov en square 0.5 1.5 0.3", false},
      {"out.mov en square nan 0.5 0.3", false},
      {"out.mov en square 0.5 0.5 big", false},
      {"out.mov en --format 9:16", true},
      {"out.mov en square --format 16:9", true},
      {"out.mov --format 9:16", false},
      {"out.mov en --format 9:16 square", false},
      {"out.mov en --format 0:16", false},
      {"out.mov en --format 016:9", false},
      {"out.mov en --format 4:13", false},
      {"out.mov en --format", false},
      {"out.mov en square 0.5", false},
      {"out.mov en square 0.5 0.5 0.3 extra", false},
      {"out.mov", false},
      {"", false},
      {"--recover in.mov", true},  // three words: a panel start whose output is "--recover"
      {"--recover in.mov out.mp4", true},
      {"--export in.mov out.mp4", true},
      {"--Export in.mov out.mp4", true},  // not an option: a panel start with shape "out.mp4"
      {"--trim in.mov out.mp4 2 x", false},
      {"--trim in.mov out.mp4 2 3", true},
      {"--trim in.mov out.mp4 0x1 3", false},
  };
  // The line is printed with a failure, since the row could not be told from the source position
  // alone.
  for (const Case& c : cases) {
    EXPECT_EQ(parseCommandLine(words(c.line)).has_value(), c.accepted) << c.line;
  }
}

TEST(CommandLine, JobsChooseTheirSound) {
  auto recover = std::get<JobOptions>(*parseCommandLine(words("--recover a.mov b.mp4")));
  EXPECT_EQ(recover.sound, Recorder::Sound::inQuorvel);
  EXPECT_EQ(recover.source, "a.mov");
  EXPECT_EQ(recover.destination, "b.mp4");
  EXPECT_FALSE(recover.trim);
  EXPECT_EQ(std::get<JobOptions>(*parseCommandLine(words("--export a.mov b.mp4"))).sound,
            Recorder::Sound::everywhere);
  // Exponent notation is accepted, so "4e0" must arrive as 4.
  auto trim = std::get<JobOptions>(*parseCommandLine(words("--trim a.mov b.mp4 1.5 4e0")));
  EXPECT_EQ(trim.sound, Recorder::Sound::inQuorvel);
  ASSERT_TRUE(trim.trim);
  EXPECT_EQ(trim.trim->start, 1.5);
  EXPECT_EQ(trim.trim->end, 4.0);
}

TEST(CommandLine, TrimRangeRules) {
  // The range holds the expected start and end after the cut to the duration, or nothing where the
  // trim must be refused.
  struct Case {
    double start, end;
    std::optional<std::pair<double, double>> range;
  } cases[] = {
      {9.9, 10.04, std::pair{9.9, 10.0}},
      {9.9, 10.06, std::nullopt},
      {10, 10.04, std::nullopt},
      {3, 3.05, std::nullopt},
      {3, 3.1, std::pair{3.0, 3.1}},
      {0, 10, std::pair{0.0, 10.0}},
      {-0.5, 2, std::nullopt},
      {1, INFINITY, std::nullopt},
      {NAN, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    auto range = trimRange(c.start, c.end, 10.0);
    // Stops at a mismatch, because the checks below read both optionals.
    ASSERT_EQ(range.has_value(), c.range.has_value()) << c.start << " " << c.end;
    if (!range) continue;
    // At 60000 ticks a second these bounds fall on whole ticks, 9.9 s being 594000, which is why
    // so small a tolerance holds.
    EXPECT_EQ(range->start.timescale, 60000);
    EXPECT_NEAR(range->start.seconds(), c.range->first, 1e-9);
    EXPECT_NEAR(range->end().seconds(), c.range->second, 1e-9);
  }
  // Comparisons with NaN are false, so without the finite check a NaN duration would pass the
  // limits.
  EXPECT_FALSE(trimRange(0, 1, NAN));
}

}  // namespace
}  // namespace recorder
