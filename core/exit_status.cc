/*
 * Turns a wait status into one int: death by signal 9 gives 137.
 */
#include "core/exit_status.h"

#include <sys/wait.h>

namespace core {

int exitStatusOf(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

}  // namespace core
