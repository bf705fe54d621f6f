// A process that holds files as its arguments say, reports "ready" and the
// descriptors it opened ("ready 3 5\n") on standard output and keeps them
// until its standard input closes.
//   user <uid>        switch to this user and group (before anything else)
//   open <path>       open for reading and keep the descriptor
//   cwd <dir>         make it the working directory
//   chroot <dir>      make it the root directory (and the working directory)
//   map <path> <n>    map the file n times
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void die(const char* what, const char* argument) {
  fprintf(stderr, "holder: %s %s failed\n", what, argument);
  _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  char report[4096] = "ready";
  for (int i = 1; i < argc; ++i) {
    const char* command = argv[i];
    const char* argument = i + 1 < argc ? argv[++i] : "";
    if (strcmp(command, "user") == 0) {
      auto id = static_cast<uid_t>(strtoul(argument, nullptr, 10));
      if (setgid(id) != 0 || setuid(id) != 0) die(command, argument);
    } else if (strcmp(command, "open") == 0) {
      int fd = open(argument, O_RDONLY);
      if (fd < 0) die(command, argument);
      snprintf(report + strlen(report), sizeof report - strlen(report), " %d", fd);
    } else if (strcmp(command, "cwd") == 0) {
      if (chdir(argument) != 0) die(command, argument);
    } else if (strcmp(command, "chroot") == 0) {
      if (chroot(argument) != 0 || chdir("/") != 0) die(command, argument);
    } else if (strcmp(command, "map") == 0) {
      int fd = open(argument, O_RDONLY);
      long times = i + 1 < argc ? strtol(argv[++i], nullptr, 10) : 1;
      if (fd < 0) die(command, argument);
      for (long n = 0; n < times; ++n)
        if (mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) die(command, argument);
      close(fd);
    } else {
      die("unknown command", command);
    }
  }
  strcat(report, "\n");
  if (write(STDOUT_FILENO, report, strlen(report)) != static_cast<ssize_t>(strlen(report))) return 3;
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
