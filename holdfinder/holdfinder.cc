/*
 * Parses the arguments, then prints the usage line, hands the pairs to the witness mode, or scans
 * and closes the report. A scan's report is closed by an end line when each process could be
 * settled, and by an x line otherwise. The scan may leave uncertain entries, which the witness
 * check must settle before the totals are printed.
 */
#include "holdfinder/holdfinder.h"

#include <cinttypes>

#include "holdfinder/arguments.h"
#include "holdfinder/scan.h"
#include "holdfinder/witness.h"

namespace holdfinder {
namespace {

int could_not_look(Report& output, Reason reason) {
  output.line("x %s\n", reasonText(reason));
  output.flush();
  return exitIncomplete;
}

int scan(const Target& target, Platform& platform, Report& output) {
  Counters counters;
  UncertainTable uncertain;
  Reason reason = scanProcesses(target, platform.files, platform.clock, output, counters, uncertain);
  if (reason != Reason::none) return could_not_look(output, reason);
  if (uncertain.count > 0) {
    // The last step: the self check leaves this process unable to read file
    // metadata.
    reason = witnessCheck(target, uncertain, platform);
    if (reason != Reason::none) return could_not_look(output, reason);
    // No reason means the check succeeded, so the uncertain entries join the gone ones: 2 gone and
    // 3 uncertain print as 5.
    counters.gone += uncertain.count;
  }
  output.line("end %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", counters.processes,
              counters.other_user, counters.protected_items, counters.gone);
  // A failed write turns a finished scan into status 2.
  return output.flush() ? exitComplete : exitIncomplete;
}

}  // namespace

int runHoldfinder(int argc, char** argv, Platform& platform, Report& output, Report& errors, bool inputInherited) {
  Options options = parseArguments(argc, argv);
  switch (options.mode) {
    case Options::Mode::usageError:
      errors.line("%s", usageLine);
      errors.flush();
      return exitUsage;
    case Options::Mode::confirmDead:
      if (!inputInherited) return exitIncomplete;
      return confirmDead(options.pairCount, options.pairs, platform);
    case Options::Mode::scan:
      break;
  }
  return scan(options.target, platform, output);
}

}  // namespace holdfinder
