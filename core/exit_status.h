// exitStatusOf: a shell's reading of a wait status, the exit status of a
// process that exited, or 128 + the signal that ended it.
#pragma once

namespace core {

int exitStatusOf(int waitStatus);

}  // namespace core
