/*
 * Carries input and output over the process's standard descriptors: waitForInput bounds the wait,
 * readByte takes one byte at a time and tells an empty pipe from a closed one, and writeLine makes
 * a single write whose count may fall short.
 */
#include "platform/proc/linux/host_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace proc::linux_proc {

bool LinuxHostPipe::makeNonBlocking() {
  return fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK) == 0 && fcntl(STDOUT_FILENO, F_SETFL, O_NONBLOCK) == 0;
}

void LinuxHostPipe::ignoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

InputWait LinuxHostPipe::waitForInput(int timeoutMilliseconds) {
  pollfd input{STDIN_FILENO, POLLIN | POLLHUP, 0};
  int ready = poll(&input, 1, timeoutMilliseconds);
  if (ready < 0) return errno == EINTR ? InputWait::timedOut : InputWait::failed;
  if (ready == 0) return InputWait::timedOut;
  // Hang-up and error count as ready too, so that the following readByte meets the end of input or
  // the failure itself.
  return input.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL) ? InputWait::ready : InputWait::timedOut;
}

InputRead LinuxHostPipe::readByte() {
  char byte;
  ssize_t got = read(STDIN_FILENO, &byte, 1);
  if (got == 1) return InputRead::data;
  if (got == 0) return InputRead::endOfFile;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? InputRead::wouldBlock : InputRead::failed;
}

long LinuxHostPipe::writeLine(const char* line, size_t length) {
  return static_cast<long>(write(STDOUT_FILENO, line, length));
}

}  // namespace proc::linux_proc
