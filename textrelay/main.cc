// textrelay: the text insertion service. Without arguments it serves JSON
// requests on standard input; `--clipboard-guardian` is the guardian mode.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "core/monotonic_clock.h"
#include "platform/desk/sim/client.h"
#include "platform/desk/sim/paste_client.h"
#include "platform/proc/linux/process_identities.h"
#include "textrelay/guardian.h"
#include "textrelay/relay.h"
#include "textrelay/service.h"

namespace {

enum class Mode { service, guardian };

struct Options {
  Mode mode = Mode::service;
};

// The mode, or the exit status for a wrong command line (nothing written).
std::optional<int> parseOptions(int argc, char** argv, Options& options) {
  if (argc == 1) return std::nullopt;
  if (argc == 2 && std::strcmp(argv[1], "--clipboard-guardian") == 0) {
    options.mode = Mode::guardian;
    return std::nullopt;
  }
  return 1;
}

int guardian(pid_t ownerPid) {
  proc::linux_proc::LinuxProcessIdentities processes;
  core::MonotonicClock clock;
  auto desk = desk::sim::PasteClient::fromEnvironment();
  textrelay::guardian(
      {STDIN_FILENO, STDOUT_FILENO, {*desk, *desk, *desk}, processes, clock, ownerPid, [] { _exit(1); }});
  return 0;
}

int serve() {
  proc::linux_proc::LinuxProcessIdentities processes;
  core::MonotonicClock clock;
  auto desk = desk::sim::Client::fromEnvironment();
  auto input = desk::sim::PasteClient::fromEnvironment();
  textrelay::Relay relay(*desk, *desk, processes, clock, {*input, *input, *input});
  textrelay::runService(STDIN_FILENO, STDOUT_FILENO, relay);
  relay.clearTarget();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The guardian acts only for the parent that started it.
  const pid_t ownerPid = getppid();
  Options options;
  if (auto status = parseOptions(argc, argv, options)) return *status;
  signal(SIGPIPE, SIG_IGN);
  return options.mode == Mode::guardian ? guardian(ownerPid) : serve();
}
