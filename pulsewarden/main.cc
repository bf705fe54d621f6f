// pulsewarden <renderer executable> <owner pid>: watches the owner's renderer
// children, kills those over budget and reports on standard output. Its only
// other answer is the exit status (0, 64, 69, 70).
#include <limits.h>
#include <sysexits.h>

#include <cstdlib>

#include "core/monotonic_clock.h"
#include "core/standard_descriptors.h"
#include "platform/proc/linux/host_pipe.h"
#include "platform/proc/linux/process_control.h"
#include "pulsewarden/command_line.h"
#include "pulsewarden/watchdog.h"

int main(int argc, char** argv) {
  if (!core::openStandardDescriptors().open) return EX_SOFTWARE;
  // Static, like all of the watchdog's state: the table is about 1 MB and
  // nothing may be allocated once watching has begun.
  static proc::linux_proc::LinuxProcessControl control;
  static core::MonotonicClock clock;
  static proc::linux_proc::LinuxHostPipe pipe;
  static pulsewarden::Options options;
  if (auto status = pulsewarden::parseCommandLine(argc, argv, control.parentPid(), &options)) return *status;
  static_assert(sizeof options.rendererPath >= PATH_MAX, "realpath needs PATH_MAX bytes");
  if (!realpath(options.renderer, options.rendererPath)) return EX_USAGE;
  static pulsewarden::Watchdog watchdog(control, clock, pipe);
  return watchdog.run(options.rendererPath, options.ownerPid);
}
