/*
 * Counts each query, then copies the scripted answer under the setters' lock.
 */
#include "platform/volume/sim/scripted_capacity.h"

namespace volume::sim {

ScriptedCapacity::Answer ScriptedCapacity::availableCapacity(const std::string&) const {
  asked_.fetch_add(1);
  std::lock_guard lock(mutex_);
  return answer_;
}

}  // namespace volume::sim
