// VistacordCommand: the entry point of screenreel. Reads the command line and
// runs the mode it names; every path ends in an exit status, and nothing is
// written to standard output or standard error.
#pragma once

#include "recorder/app/command_line.h"

namespace recorder {

struct VistacordCommand {
  // Exit statuses the host reads.
  static constexpr int savedStatus = 0;
  static constexpr int failedStatus = 1;     // a command-line error, or the job failed
  static constexpr int abandoned = 2;  // the panel ended before a recording ran

  static int main(int argc, char** argv);
  // Runs one export job to its end on the calling thread. SIGTERM, SIGINT or
  // SIGHUP cancel it (failedStatus, nothing left behind); call it before the process
  // has started any other thread.
  static int runJob(const JobOptions& job);
};

}  // namespace recorder
