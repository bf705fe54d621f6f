/*
 * Takes host time from a fresh MonotonicClock, so both share one time base.
 */
#include "core/clock.h"

#include "core/monotonic_clock.h"

namespace core {

int64_t hostTimeNanoseconds() { return *MonotonicClock().nowNanoseconds(); }

}  // namespace core
