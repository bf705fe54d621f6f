// Displays: the online displays and whether each is asleep.
//
// Threading: one thread at a time per object; calls give up by their
// deadline (ns of uptime) and then answer nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace desk {

using DisplayId = uint32_t;

class Displays {
 public:
  virtual ~Displays() = default;
  // At most maximumCount ids; nullopt on an error.
  virtual std::optional<std::vector<DisplayId>> onlineDisplays(size_t maximumCount, int64_t deadlineNs) = 0;
  // nullopt when the answer is unknown (no such display, no reply in time).
  virtual std::optional<bool> isAsleep(DisplayId display, int64_t deadlineNs) = 0;
};

}  // namespace desk
