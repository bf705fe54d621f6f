// holdfinder: which processes of the calling user hold a file or directory, named
// by its device and inode numbers, open.
#include <unistd.h>

#include <csignal>

#include "core/monotonic_clock.h"
#include "core/standard_descriptors.h"
#include "holdfinder/holdfinder.h"
#include "platform/proc/linux/file_table.h"
#include "platform/proc/linux/sandbox.h"
#include "platform/proc/linux/witness_host.h"

int main(int argc, char** argv) {
  const core::StandardDescriptors standard = core::openStandardDescriptors();
  if (!standard.open) return 70;
  // A reader that went away is a failed write (status 2), not a death by signal.
  signal(SIGPIPE, SIG_IGN);
  proc::linux_proc::LinuxFileTable files;
  proc::linux_proc::LinuxSandbox sandbox;
  proc::linux_proc::LinuxWitnessHost host;
  core::MonotonicClock clock;
  holdfinder::Platform platform{files, sandbox, host, clock};
  holdfinder::Report output(STDOUT_FILENO);
  holdfinder::Report errors(STDERR_FILENO);
  return holdfinder::runHoldfinder(argc, argv, platform, output, errors, !standard.wasClosed(STDIN_FILENO));
}
