// Whether the calling thread is the process's main thread: the thread whose
// id is the process id. Safe from any thread.
#pragma once

namespace desk {

bool isMainThread();

}  // namespace desk
