// textrelay: the text insertion service. Without arguments it serves JSON
// requests on standard input; `--clipboard-guardian` is the guardian mode.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "core/monotonic_clock.h"
#include "platform/desk/sim/client.h"
#include "platform/proc/linux/process_identities.h"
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

// The guardian has no pasteboard to guard on this desk yet: it refuses to
// start, which tells the host not to paste, and touches nothing.
int guardian() {
  static const char refusal[] = "{\"status\":\"refused\"}\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, refusal, sizeof refusal - 1);
  return 0;
}

int serve() {
  proc::linux_proc::LinuxProcessIdentities processes;
  core::MonotonicClock clock;
  auto desk = desk::sim::Client::fromEnvironment();
  textrelay::Relay relay(*desk, *desk, processes, clock);
  textrelay::runService(STDIN_FILENO, STDOUT_FILENO, relay);
  relay.clearTarget();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (auto status = parseOptions(argc, argv, options)) return *status;
  signal(SIGPIPE, SIG_IGN);
  return options.mode == Mode::guardian ? guardian() : serve();
}
