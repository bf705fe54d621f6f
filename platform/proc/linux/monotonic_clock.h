// MonotonicClock on Linux: CLOCK_MONOTONIC. Stateless.
#pragma once

#include "platform/proc/monotonic_clock.h"

namespace proc::linux_proc {

class LinuxMonotonicClock final : public MonotonicClock {
 public:
  std::optional<int64_t> nowNanoseconds() override;
};

}  // namespace proc::linux_proc
