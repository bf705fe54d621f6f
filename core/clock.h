// The two clocks of the system, both in nanoseconds and safe from any thread.
//
// uptimeNanoseconds is the system's monotonic uptime (CLOCK_MONOTONIC: it
// never steps back and does not count time spent suspended); deadlines and
// leases are measured on it and may cross process boundaries as numbers, since
// every process on the machine reads the same clock.
//
// hostTimeNanoseconds is the clock media timestamps are taken on. Capture
// backends stamp frames and sound on CLOCK_MONOTONIC too, so the two read the
// same value today; code keeps them apart so that a backend with another time
// base changes only this function.
#pragma once

#include <cstdint>

namespace core {

int64_t uptimeNanoseconds();
int64_t hostTimeNanoseconds();

}  // namespace core
