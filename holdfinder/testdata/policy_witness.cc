// holdfinder started the way an outside sandbox arrangement would start its
// witness: under the metadata-refusing policy. Copies of this program, named
// holdfinder and holdfinder-witness, let tests run the witness start end to end.
// Built with TOUCH_OWN_FILE, it also changes its own file's status (as a
// replaced witness would) before it answers.
#include <sys/stat.h>
#include <unistd.h>

#include "holdfinder/holdfinder.h"
#include "platform/proc/linux/file_table.h"
#include "platform/proc/linux/sandbox.h"
#include "platform/proc/linux/witness_host.h"

int main(int argc, char** argv) {
#ifdef TOUCH_OWN_FILE
  if (argc > 1 && chmod(argv[0], 0700) != 0) return 70;
#endif
  proc::linux_proc::LinuxSandbox sandbox;
  if (!sandbox.applyMetadataRefusal()) return 70;
  proc::linux_proc::LinuxFileTable files;
  proc::linux_proc::LinuxWitnessHost host;
  holdfinder::Platform platform{files, sandbox, host};
  holdfinder::Report output(STDOUT_FILENO);
  holdfinder::Report errors(STDERR_FILENO);
  return holdfinder::runHoldfinder(argc, argv, platform, output, errors);
}
