/*
 * Asks statvfs about a folder and returns an error, no figure or a byte count.
 */
#include "platform/volume/linux/statvfs_capacity.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace volume {

core::Expected<std::optional<std::uint64_t>, VolumeError> StatvfsCapacity::availableCapacity(
    const std::string& folder) const {
  struct statvfs figures {};
  if (statvfs(folder.c_str(), &figures) != 0) {
    // Copied first, because strerror may itself change errno.
    const int error = errno;
    return core::unexpected(VolumeError{error, std::strerror(error)});
  }
  if (figures.f_blocks == 0 || figures.f_frsize == 0) return std::optional<std::uint64_t>{};
  // 1,048,576 blocks of 4,096 bytes give 4,294,967,296, too large for 32 bits.
  return std::optional<std::uint64_t>{static_cast<std::uint64_t>(figures.f_bavail) *
                                      figures.f_frsize};
}

}  // namespace volume
