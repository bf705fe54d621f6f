// Reading state shared between an AssetReader and its outputs.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media/asset_reader.h"
#include "platform/media/linux/asset_state.h"
#include "platform/media/linux/sample_storage.h"

namespace media {

// What the reader and its outputs share: the status, which each output moves on
// as it ends.
struct ReaderShared {
  std::mutex mutex;
  ReaderStatus status = ReaderStatus::unknown;
  std::optional<MediaError> error;
  int outputsReading = 0;

  ReaderStatus current() {
    std::lock_guard lock(mutex);
    return status;
  }
  void outputEnded(std::optional<MediaError> failure) {
    std::lock_guard lock(mutex);
    if (status != ReaderStatus::reading) return;
    if (failure) {
      status = ReaderStatus::failed;
      error = std::move(failure);
    } else if (--outputsReading == 0) {
      status = ReaderStatus::completed;
    }
  }
};

struct OutputState {
  virtual ~OutputState() = default;
  // Tracks of `asset` this output reads; all must exist in the reader's asset.
  virtual std::vector<int> trackIDs() const = 0;
  virtual std::optional<MediaError> start(const AssetState& asset,
                                          std::optional<TimeRange> range, bool copy) = 0;
  // How many samples to decode ahead on a thread of the output's own; 0 for
  // an output that only reads, which is cheaper than handing samples over.
  virtual size_t readAhead() const = 0;
  // The next sample; none at the end, or on failure with `failure` set.
  virtual std::optional<SampleBuffer> next() = 0;

  std::shared_ptr<AssetState> asset;
  std::shared_ptr<ReaderShared> reader;
  std::optional<MediaError> failure;
  bool ended = false;
};

std::unique_ptr<OutputState> makeTrackOutputState(const AssetTrack& track,
                                                  std::optional<VideoOutputSettings> settings);
std::unique_ptr<OutputState> makeMixOutputState(const std::vector<AssetTrack>& tracks,
                                                AudioOutputSettings settings);
void setMix(OutputState& state, AudioMix mix);

// Opens `asset` for one output's own reading, with every stream but `keep`
// discarded, reading at most `readBlock` bytes at a time (0: FFmpeg's choice).
core::Expected<ffmpeg::InputPtr, MediaError> openForReading(const AssetState& asset,
                                                           const std::vector<int>& keep, int readBlock = 0);

}  // namespace media
