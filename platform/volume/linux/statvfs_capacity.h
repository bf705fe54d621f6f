// StatvfsCapacity: the available room from statvfs, the blocks left to
// unprivileged users times the fragment size. Stateless; any thread.
#pragma once

#include "platform/volume/volume_capacity.h"

namespace volume {

class StatvfsCapacity final : public VolumeCapacity {
 public:
  // Not one-to-one with a figure "for important usage": Linux has no purgeable
  // space to count in, so this is what a new file could take now. A volume that
  // reports no blocks at all (procfs, sysfs, some FUSE mounts) gives no figure.
  core::Expected<std::optional<std::uint64_t>, VolumeError> availableCapacity(
      const std::string& folder) const override;
};

}  // namespace volume
