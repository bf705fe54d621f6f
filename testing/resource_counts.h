// The threads and open descriptors of this process, for tests that check that
// something left none behind. Counted from /proc/self; -1 when unreadable.
#pragma once

namespace testbed {

int threadCount();
int descriptorCount();

}  // namespace testbed
