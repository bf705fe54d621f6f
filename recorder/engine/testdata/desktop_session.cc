// desktop_session: runs one command on a private desktop of its own: an Xvfb of
// the given size with an animating test window, and a private PulseAudio
// daemon whose null sink plays a tone. The command finds them through DISPLAY
// and PULSE_SERVER; everything is ended by its own pid afterwards. The demo and
// the recording benchmarks use it.
// Usage: desktop_session [--size WxH] [--tone HZ] [--flash-every MS] -- command [arguments]
// Exits with the command's status (70 when the desktop cannot be set up).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testing/pulse_server.h"
#include "testing/test_window_process.h"
#include "testing/xvfb_server.h"

int main(int argc, char** argv) {
  int width = 1280, height = 720;
  double tone = 440;
  std::string flashEvery;
  int first = 1;
  for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
    const std::string option = argv[first];
    if (first + 1 >= argc) break;
    if (option == "--size") {
      std::sscanf(argv[++first], "%dx%d", &width, &height);
    } else if (option == "--tone") {
      tone = std::atof(argv[++first]);
    } else if (option == "--flash-every") {
      flashEvery = argv[++first];
    }
  }
  if (first + 1 >= argc) {
    std::fprintf(stderr, "usage: desktop_session [--size WxH] [--tone HZ] [--flash-every MS] -- command\n");
    return 64;
  }
  auto xvfb = testbed::XvfbServer::start({.width = width, .height = height});
  if (!xvfb) {
    std::fprintf(stderr, "desktop_session: %s\n", xvfb.error().c_str());
    return 70;
  }
  std::vector<std::string> windowArguments{
      "--title", "Moving picture", "--animate",
      "--geometry", std::to_string(width / 2) + "x" + std::to_string(height / 2) + "+" +
                        std::to_string(width / 4) + "+" + std::to_string(height / 4)};
  if (!flashEvery.empty()) {
    windowArguments.insert(windowArguments.end(), {"--flash-every", flashEvery, "--flash-ms", "66"});
  }
  auto window = testbed::TestWindowProcess::start((*xvfb)->display(), windowArguments);
  auto pulse = testbed::PulseServer::start();
  if (!window || !pulse) {
    std::fprintf(stderr, "desktop_session: %s\n", !window ? window.error().c_str() : pulse.error().c_str());
    return 70;
  }
  if (tone > 0) (void)(*pulse)->playTone(tone, 3600);

  const pid_t child = fork();
  if (child == 0) {
    setenv("DISPLAY", (*xvfb)->display().c_str(), 1);
    setenv("PULSE_SERVER", (*pulse)->server().c_str(), 1);
    execvp(argv[first + 1], argv + first + 1);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
