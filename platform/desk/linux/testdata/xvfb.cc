/*
 * Runs an X server as a child process and learns its display number through a pipe. Starting
 * blocks until the child has written a line or its end of the pipe has closed. The object then
 * owns the process id, and stopping sets it to -1 so that a later stop, such as the destructor's,
 * does nothing.
 */
#include "platform/desk/linux/testdata/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace desk::x11::testdata {

core::Expected<Xvfb, std::string> Xvfb::start(int width, int height) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) < 0) return core::unexpected(std::string("pipe: ") + std::strerror(errno));
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return core::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // reveals that case.
    if (getppid() != parent) _exit(70);
    // The display number goes to descriptor 3, which survives the exec.
    dup2(pipeFds[1], 3);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    // Reached only when the exec failed. Exiting closes the write end, so the parent reads end of
    // file and finds no number.
    _exit(69);
  }
  // While the parent held its own write end open, the read below would never see end of file from
  // a child that died.
  close(pipeFds[1]);
  std::string number;
  char byte;
  ssize_t count;
  while ((count = read(pipeFds[0], &byte, 1)) == 1 || (count < 0 && errno == EINTR)) {
    if (count != 1) continue;
    if (byte == '\n') break;
    number.push_back(byte);
  }
  close(pipeFds[0]);
  // Made before the check, so that on failure its destructor signals and reaps the child.
  Xvfb server(pid, ":" + number);
  if (number.empty()) return core::unexpected(std::string("Xvfb did not start"));
  return server;
}

void Xvfb::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace desk::x11::testdata
