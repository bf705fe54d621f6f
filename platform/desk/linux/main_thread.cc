/*
 * Tells the main thread by its kernel thread id, which on Linux equals the process id.
 */
#include "platform/desk/main_thread.h"

#include <unistd.h>

namespace desk {

bool isMainThread() { return gettid() == getpid(); }

}  // namespace desk
