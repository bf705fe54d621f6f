// A host for the watchdog's tests: it starts pulsewarden and renderers as its
// own children, as the real host does, on commands read from standard input,
// and reports what happens on standard output, one line each:
//
//   renderer <executable> <cpu-seconds> <threads>  -> "renderer <pid>" once it has burned them
//   watch <pulsewarden> <renderer executable>       -> "watching <pid>"
//   close   closes pulsewarden's standard input     -> "closed"
//   poke    writes one byte to it                   -> "poked"
//   quit    ends the host at once, leaving its children behind
//
// and, as they come: "pw <line>" for each line pulsewarden writes,
// "exited <pid> <status>" and "killed <pid> <signal>" for each child that ends.
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Child {
  pid_t pid;
  int pidfd;
};

std::vector<Child> children;
int watchInput = -1;   // our end of pulsewarden's standard input
int watchOutput = -1;  // our end of pulsewarden's standard output
std::string watchPending;
pid_t watchPid = 0;

void say(const std::string& line) {
  std::string out = line + "\n";
  if (write(STDOUT_FILENO, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(70);
}

void track(pid_t pid) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) _exit(70);
  children.push_back({pid, fd});
}

// Starts `argv` with `input` and `output` (-1: inherit) as its standard streams.
pid_t start(const std::vector<std::string>& argv, int input, int output) {
  pid_t pid = fork();
  if (pid < 0) _exit(70);
  if (pid == 0) {
    if (input >= 0) dup2(input, STDIN_FILENO);
    if (output >= 0) dup2(output, STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void startRenderer(const std::string& executable, const std::string& cpuSeconds, const std::string& threads) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) _exit(70);
  pid_t pid = start({executable, cpuSeconds, threads}, -1, ready[1]);
  close(ready[1]);
  char line[8];
  ssize_t got;
  do got = read(ready[0], line, sizeof line);
  while (got < 0 && errno == EINTR);
  close(ready[0]);
  track(pid);
  say(got == 6 ? "renderer " + std::to_string(pid) : "renderer-failed " + std::to_string(pid));
}

void startWatch(const std::string& pulsewarden, const std::string& renderer) {
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) _exit(70);
  pid_t pid = start({pulsewarden, renderer, std::to_string(getpid())}, input[0], output[1]);
  close(input[0]);
  close(output[1]);
  watchInput = input[1];
  watchOutput = output[0];
  watchPid = pid;
  track(pid);
  say("watching " + std::to_string(pid));
}

void command(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  if (words.size() == 4 && words[0] == "renderer") {
    startRenderer(words[1], words[2], words[3]);
  } else if (words.size() == 3 && words[0] == "watch") {
    startWatch(words[1], words[2]);
  } else if (words.size() == 1 && words[0] == "close") {
    close(watchInput);
    watchInput = -1;
    say("closed");
  } else if (words.size() == 1 && words[0] == "poke") {
    if (write(watchInput, "x", 1) != 1) _exit(70);
    say("poked");
  } else if (words.size() == 1 && words[0] == "quit") {
    _exit(0);
  } else {
    say("unknown " + line);
  }
}

void relayWatchOutput() {
  char buffer[512];
  ssize_t got = read(watchOutput, buffer, sizeof buffer);
  if (got <= 0) {
    close(watchOutput);
    watchOutput = -1;
    return;
  }
  watchPending.append(buffer, static_cast<size_t>(got));
  size_t end;
  while ((end = watchPending.find('\n')) != std::string::npos) {
    say("pw " + watchPending.substr(0, end));
    watchPending.erase(0, end + 1);
  }
}

void reap(size_t index) {
  // Everything pulsewarden wrote comes before the report of its end.
  if (children[index].pid == watchPid)
    while (watchOutput >= 0) relayWatchOutput();
  int status = 0;
  if (waitpid(children[index].pid, &status, 0) != children[index].pid) _exit(70);
  if (WIFSIGNALED(status))
    say("killed " + std::to_string(children[index].pid) + " " + std::to_string(WTERMSIG(status)));
  else
    say("exited " + std::to_string(children[index].pid) + " " + std::to_string(WEXITSTATUS(status)));
  close(children[index].pidfd);
  children.erase(children.begin() + static_cast<long>(index));
}

}  // namespace

int main() {
  std::string commands;
  for (;;) {
    std::vector<pollfd> watched;
    watched.push_back({STDIN_FILENO, POLLIN, 0});
    watched.push_back({watchOutput, POLLIN, 0});
    for (const auto& child : children) watched.push_back({child.pidfd, POLLIN, 0});
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 70;
    }
    if (watched[1].revents) relayWatchOutput();
    for (size_t i = children.size(); i-- > 0;)
      if (watched[i + 2].revents) reap(i);
    if (watched[0].revents) {
      char buffer[512];
      ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) return 0;  // the test is gone: nothing more will come
      commands.append(buffer, static_cast<size_t>(got));
      size_t end;
      while ((end = commands.find('\n')) != std::string::npos) {
        std::string line = commands.substr(0, end);
        commands.erase(0, end + 1);
        command(line);
      }
    }
  }
}
