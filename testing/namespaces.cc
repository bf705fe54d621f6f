/*
 * Tries unshare in a forked child, so the caller keeps its own IPC namespace.
 */
#include "testing/namespaces.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testbed {

bool ipcNamespacesAllowed() {
  pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWIPC) == 0 ? 0 : 1);
  int status = 0;
  // After a failed fork, waitpid(-1) would reap any child.
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testbed
