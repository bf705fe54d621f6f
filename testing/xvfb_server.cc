#include "testing/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/properties.h"

extern char** environ;

namespace testbed {

namespace {

// Generous: Xvfb starts in well under a second, but tests also run under the
// sanitizers on a loaded two-core machine.
constexpr auto startDeadline = std::chrono::seconds(30);

void endProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // A test may have stopped the server to see what a stuck one does.
  kill(pid, SIGCONT);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

core::Expected<std::unique_ptr<XvfbServer>, std::string> XvfbServer::start(XvfbOptions options) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return core::unexpected(std::string("pipe failed"));
  std::string fd = std::to_string(ready[1]);
  std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                       std::to_string(options.depth);
  std::vector<std::string> words = {"Xvfb", "-displayfd", fd, "-screen", "0", screen,
                                    "-nolisten", "tcp", "-noreset", "-br"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child keeps the write end (dup2 onto itself clears close-on-exec).
  posix_spawn_file_actions_adddup2(&actions, ready[1], ready[1]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so a terminal's ^C reaches the test, not the server first.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, "Xvfb", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(ready[1]);
  if (failed != 0) {
    close(ready[0]);
    return core::unexpected(std::string("cannot start Xvfb"));
  }

  std::string number;
  auto deadline = std::chrono::steady_clock::now() + startDeadline;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{ready[0], POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    ssize_t got = read(ready[0], &c, 1);
    if (got <= 0 || c == '\n') break;
    number.push_back(c);
  }
  close(ready[0]);
  if (number.empty()) {
    endProcess(pid);
    return core::unexpected(std::string("Xvfb did not report a display"));
  }
  std::unique_ptr<XvfbServer> server(new XvfbServer(pid, ":" + number));
  if (options.dpi) {
    if (auto set = server->setDpi(options.dpi); !set) return core::unexpected(set.error());
  }
  return server;
}

XvfbServer::~XvfbServer() { endProcess(pid_); }

core::Expected<void, std::string> XvfbServer::setDpi(std::optional<int> dpi) {
  auto connection = x11::Connection::open(display_);
  if (!connection) return core::unexpected(connection.error().reason);
  x11::Connection& c = **connection;
  if (dpi) {
    x11::setProperty(c, c.root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING,
                     "Xft.dpi:\t" + std::to_string(*dpi) + "\n");
  } else {
    xcb_delete_property(c.get(), c.root(), XCB_ATOM_RESOURCE_MANAGER);
  }
  // A round trip, so the change is in place before the caller goes on.
  xcb_get_input_focus_reply_t* sync = xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr);
  std::free(sync);
  if (auto broken = c.broken()) return core::unexpected(broken->reason);
  return {};
}

}  // namespace testbed
