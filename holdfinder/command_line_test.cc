// The command line of the built program: every argument rule, the exact usage
// line and its status, and the status when the report cannot be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "holdfinder/arguments.h"
#include "holdfinder/test_support.h"

namespace holdfinder {
namespace {

using testing::binPath;
using testing::run;

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
};

TEST(HoldfinderCommandLine, EveryRuleViolationPrintsTheUsageLineAndExits64) {
  // The slash and 1023 letters make 1024 bytes, one more than the parser accepts.
  const std::string tooLongPath = "/" + std::string(1023, 'a');
  const std::vector<UsageCase> cases = {
      {"no arguments", {}},
      {"one argument", {"file"}},
      {"two arguments", {"file", "1"}},
      {"five arguments", {"file", "1", "2", "/a", "/b"}},
      {"relative path", {"file", "1", "2", "relative"}},
      {"path of 1024 bytes", {"file", "1", "2", tooLongPath}},
      {"empty path", {"file", "1", "2", ""}},
      {"unknown kind", {"folder", "1", "2"}},
      {"kind in upper case", {"File", "1", "2"}},
      {"device 0", {"file", "0", "2"}},
      {"device with leading zero", {"file", "012", "2"}},
      {"device with sign", {"file", "+1", "2"}},
      {"negative device", {"file", "-1", "2"}},
      {"device with space", {"file", " 1", "2"}},
      {"device with trailing space", {"file", "1 ", "2"}},
      {"device with letters", {"file", "1a", "2"}},
      {"empty device", {"directory", "", "2"}},
      {"device above 2147483647", {"file", "2147483648", "2"}},
      {"inode 0", {"file", "1", "0"}},
      {"inode with leading zero", {"directory", "1", "012"}},
      {"inode above 2^64-1", {"file", "1", "18446744073709551616"}},
      {"inode far above 2^64-1", {"file", "1", "99999999999999999999999"}},
  };
  // Each case breaks one rule and leaves the other arguments valid, so a failure points to the
  // rule named in it.
  for (const UsageCase& c : cases) {
    std::vector<std::string> arguments{"holdfinder"};
    // The program name comes first as argv[0], so the case without arguments runs with argc 1.
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    auto result = run(binPath("holdfinder"), arguments);
    EXPECT_EQ(result.status, 64) << c.name;
    EXPECT_EQ(result.err, usageLine) << c.name;
    // The usage line belongs to standard error alone; a reader of the report gets nothing.
    EXPECT_EQ(result.out, "") << c.name;
  }
}

// The accepted side of each limit: 2^31-1 for the device, 2^64-1 for the inode, and 1 + 1022 =
// 1023 bytes for the path.
TEST(HoldfinderCommandLine, LargestNumbersAndALongestPathAreAccepted) {
  const std::string longestPath = "/" + std::string(1022, 'a');
  auto result = run(binPath("holdfinder"),
                    {"holdfinder", "file", "2147483647", "18446744073709551615", longestPath});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  // Searching backwards from position 0 can match only at the start, so no finding or x line may
  // come before the end line.
  EXPECT_EQ(result.out.rfind("end ", 0), 0u) << result.out;
}

TEST(HoldfinderCommandLine, AnUnwritableStandardOutputIsStatus2) {
  // The shell takes the argument after the script as $0, so the program's path needs no escaping
  // in it. Because of exec, the status seen is the program's own. Writes to /dev/full fail as on a
  // full disk.
  auto result = run("/bin/sh", {"sh", "-c", "exec \"$0\" file 1 1 >/dev/full", binPath("holdfinder")});
  EXPECT_EQ(result.status, 2);
}

TEST(HoldfinderCommandLine, TheWitnessIsAByteIdenticalSingleLinkCopy) {
  auto result = run("/usr/bin/cmp", {"cmp", binPath("holdfinder"), binPath("holdfinder-witness")});
  EXPECT_EQ(result.status, 0) << result.out;
  // stat does not follow links here: a symbolic link would print another type, and a second hard
  // link a count of 2.
  auto links = run("/usr/bin/stat", {"stat", "-c", "%h %F", binPath("holdfinder-witness")});
  EXPECT_EQ(links.out, "1 regular file\n");
}

}  // namespace
}  // namespace holdfinder
