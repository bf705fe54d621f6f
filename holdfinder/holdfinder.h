// holdfinder as a function of its arguments and platform: what main does, so
// that tests can run it on a simulated system. Returns the exit status: 0 after
// a complete report, 2 after an x line or a failed write, 64 for a usage error.
#pragma once

#include "holdfinder/report.h"
#include "holdfinder/target.h"

namespace holdfinder {

inline constexpr int exitComplete = 0;
inline constexpr int exitIncomplete = 2;
inline constexpr int exitUsage = 64;

// `inputInherited`: descriptor 0 was open when the program started, rather
// than put on /dev/null by the program itself. The witness mode tests that
// descriptor as its parent's target and cannot vouch for anything without it.
int runHoldfinder(int argc, char** argv, Platform& platform, Report& output, Report& errors,
                  bool inputInherited = true);

}  // namespace holdfinder
