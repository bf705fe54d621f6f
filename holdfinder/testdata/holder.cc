// A process that holds files as its arguments say, reports "ready" and the
// descriptors it opened ("ready 3 5\n") on standard output and keeps them
// until its standard input closes.
//   user <uid>        switch to this user and group (before anything else)
//   open <path>       open for reading and keep the descriptor
//   cwd <dir>         make it the working directory
//   chroot <dir>      make it the root directory (and the working directory)
//   map <path> <n>    map the file n times
//   main-thread-ends  end the main thread before reporting; a second thread
//                     reports and keeps the process (and what it holds) alive
//   thread-open <path>  a new thread takes a descriptor table of its own
//                     (a copy of the process's), opens the file in it and
//                     lives on; its descriptor is reported like the others
//   thread-cwd <dir>  a new thread takes a working directory of its own there
//   segment-zero      in an IPC namespace of its own (needs CAP_SYS_ADMIN),
//                     creates System V shared memory segment 0 and attaches it
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void die(const char* what, const char* argument) {
  fprintf(stderr, "holder: %s %s failed\n", what, argument);
  _exit(3);
}

char report[4096] = "ready";
pthread_t mainThread;

// Reports, then waits for standard input to close.
[[noreturn]] void reportAndHold() {
  strcat(report, "\n");
  if (write(STDOUT_FILENO, report, strlen(report)) != static_cast<ssize_t>(strlen(report))) _exit(3);
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  _exit(0);
}

// The process's main thread shows as a zombie once it has ended.
bool mainThreadIsZombie() {
  char stat[512] = {};
  int fd = open("/proc/self/stat", O_RDONLY);
  ssize_t got = fd >= 0 ? read(fd, stat, sizeof stat - 1) : -1;
  if (fd >= 0) close(fd);
  const char* end = got > 0 ? strrchr(stat, ')') : nullptr;
  return end && end[1] == ' ' && end[2] == 'Z';
}

struct ThreadCommand {
  bool ownFiles;  // else its own filesystem context
  const char* path;
  int result = -1;  // the descriptor opened, or 0 after the chdir; -1 failed
  int done[2] = {-1, -1};  // a pipe: the thread writes a byte once it is set up
};

void* separateThread(void* argument) {
  auto* command = static_cast<ThreadCommand*>(argument);
  if (command->ownFiles) {
    if (unshare(CLONE_FILES) == 0) command->result = open(command->path, O_RDONLY);
  } else if (unshare(CLONE_FS) == 0 && chdir(command->path) == 0) {
    command->result = 0;
  }
  char byte = 0;
  if (write(command->done[1], &byte, 1) != 1) _exit(3);
  for (;;) pause();
}

// Runs `command` on a thread of its own and waits until it is set up.
void startSeparateThread(ThreadCommand* command) {
  pthread_t thread;
  char byte;
  if (pipe(command->done) != 0 || pthread_create(&thread, nullptr, separateThread, command) != 0 ||
      read(command->done[0], &byte, 1) != 1 || command->result < 0)
    die("thread", command->path);
  // Closed in the process's table; the thread with its own table keeps its
  // copies, which the report does not name.
  close(command->done[0]);
  close(command->done[1]);
}

void* survivor(void*) {
  if (pthread_join(mainThread, nullptr) != 0) _exit(3);
  while (!mainThreadIsZombie()) usleep(1000);
  reportAndHold();
}

}  // namespace

int main(int argc, char** argv) {
  bool mainThreadEnds = false;
  for (int i = 1; i < argc; ++i) {
    const char* command = argv[i];
    if (strcmp(command, "main-thread-ends") == 0) {  // takes no argument
      mainThreadEnds = true;
      continue;
    }
    if (strcmp(command, "segment-zero") == 0) {  // takes no argument
      // A fresh namespace numbers its segments from 0.
      if (unshare(CLONE_NEWIPC) != 0 || shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600) != 0 ||
          shmat(0, nullptr, SHM_RDONLY) == reinterpret_cast<void*>(-1))
        die(command, "");
      continue;
    }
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
    } else if (strcmp(command, "thread-open") == 0 || strcmp(command, "thread-cwd") == 0) {
      auto* separate = new ThreadCommand{command[7] == 'o', argument};
      startSeparateThread(separate);
      if (separate->ownFiles)
        snprintf(report + strlen(report), sizeof report - strlen(report), " %d", separate->result);
    } else {
      die("unknown command", command);
    }
  }
  if (!mainThreadEnds) reportAndHold();
  mainThread = pthread_self();
  pthread_t thread;
  if (pthread_create(&thread, nullptr, survivor, nullptr) != 0) die("thread", "");
  pthread_exit(nullptr);
}
