// ScriptedCapacity: a VolumeCapacity whose answer a test sets: a byte count, no
// figure, or an error. Every folder gets the same answer. The answer may change
// while another thread asks (a disk filling up during a recording).
#pragma once

#include <atomic>
#include <mutex>

#include "platform/volume/volume_capacity.h"

namespace volume::sim {

class ScriptedCapacity final : public VolumeCapacity {
 public:
  using Answer = core::Expected<std::optional<std::uint64_t>, VolumeError>;

  explicit ScriptedCapacity(std::uint64_t bytes = std::uint64_t{1} << 40) : answer_(bytes) {}

  void setAvailable(std::uint64_t bytes) { set(std::optional<std::uint64_t>(bytes)); }
  void setNoFigure() { set(std::optional<std::uint64_t>()); }
  void setError(VolumeError error) { set(core::unexpected(std::move(error))); }

  // How often the volume was asked, so a test can see when a check ran.
  int asked() const { return asked_.load(); }

  Answer availableCapacity(const std::string& folder) const override;

 private:
  void set(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

  mutable std::mutex mutex_;
  Answer answer_;
  mutable std::atomic<int> asked_{0};
};

}  // namespace volume::sim
