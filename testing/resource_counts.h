// The threads, open descriptors and System V shared-memory segments of this
// process, for tests that check that something left none behind. Counted from
// /proc; -1 when unreadable.
#pragma once

namespace testbed {

int threadCount();
int descriptorCount();
// Segments this process made that still exist (attached or not).
int sharedMemorySegmentCount();

}  // namespace testbed
