// holdfinder started the way an outside sandbox arrangement would start its
// witness: under the metadata-refusing policy. Copies of this program, named
// holdfinder and holdfinder-witness, let tests run the witness start end to end.
// Built with TOUCH_OWN_FILE, it also changes its own file's status (as a
// replaced witness would) before it answers. Built with HANG_ON_PROOF, it
// starts with the alarm signal ignored and blocked and stalls for 10 seconds
// in its first proof, then proves every descriptor dead: only its own alarm
// ends it sooner.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "core/monotonic_clock.h"
#include "core/standard_descriptors.h"
#include "holdfinder/holdfinder.h"
#include "holdfinder/testdata/forwarding_file_table.h"
#include "platform/proc/linux/file_table.h"
#include "platform/proc/linux/sandbox.h"
#include "platform/proc/linux/witness_host.h"

#ifdef HANG_ON_PROOF
// The real table, except that the first question about another process's
// descriptors stalls, and all of them answer as for a dead descriptor.
class StallingTable final : public holdfinder::testdata::ForwardingFileTable {
 public:
  proc::FileAnswer descriptorFile(pid_t pid, int fd, proc::DescriptorFileRecord* record) override {
    if (pid != getpid()) {
      if (!stalled_) sleep(10);
      stalled_ = true;
      return {0, fd < 0 ? EBADF : ENOENT};
    }
    return real.descriptorFile(pid, fd, record);
  }

 private:
  bool stalled_ = false;
};
#endif

int main(int argc, char** argv) {
  const core::StandardDescriptors standard = core::openStandardDescriptors();
  if (!standard.open) return 70;
#ifdef TOUCH_OWN_FILE
  if (argc > 1 && chmod(argv[0], 0700) != 0) return 70;
#endif
  proc::linux_proc::LinuxSandbox sandbox;
  if (!sandbox.applyMetadataRefusal()) return 70;
#ifdef HANG_ON_PROOF
  signal(SIGALRM, SIG_IGN);
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  sigprocmask(SIG_BLOCK, &alarmOnly, nullptr);
  StallingTable files;
#else
  proc::linux_proc::LinuxFileTable files;
#endif
  proc::linux_proc::LinuxWitnessHost host;
  core::MonotonicClock clock;
  holdfinder::Platform platform{files, sandbox, host, clock};
  holdfinder::Report output(STDOUT_FILENO);
  holdfinder::Report errors(STDERR_FILENO);
  return holdfinder::runHoldfinder(argc, argv, platform, output, errors, !standard.wasClosed(STDIN_FILENO));
}
