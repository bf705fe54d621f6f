// VolumeCapacity: how much room the volume that holds a folder still has for
// this process's files. An interface so that the free-space rule of a recording
// can be checked at exact byte counts (sim/) as well as on a real filesystem
// (linux/). Implementations are safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/expected.h"

namespace volume {

// The volume could not be asked at all.
struct VolumeError {
  int sysErrno = 0;    // the errno behind it
  std::string reason;  // a short phrase for people, e.g. "no such file or directory"

  friend bool operator==(const VolumeError&, const VolumeError&) = default;
};

class VolumeCapacity {
 public:
  virtual ~VolumeCapacity() = default;

  // Bytes an unprivileged writer may still use on the volume of `folder`;
  // empty when the volume answers but gives no figure.
  virtual core::Expected<std::optional<std::uint64_t>, VolumeError> availableCapacity(
      const std::string& folder) const = 0;
};

}  // namespace volume
