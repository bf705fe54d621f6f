// A movie file opened for reading, and its tracks. Opening is cheap; each load
// reads what it needs from the file the first time and keeps the answer, so the
// loads block and belong on a worker thread. An Asset may be shared by threads.
//
// A fragmented movie that was cut short (its writer died) shows only what lies in
// its complete fragments: the duration, the tracks' data and every reader stop at
// the end of the last complete fragment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/expected.h"
#include "platform/media/format_description.h"
#include "platform/media/media_error.h"
#include "platform/media/media_time.h"
#include "platform/media/media_type.h"

namespace media {

struct AssetState;  // the backend's shared state of one open file

struct Size {
  double width = 0;
  double height = 0;
};

class AssetTrack {
 public:
  AssetTrack(std::shared_ptr<AssetState> asset, int trackID, MediaType type)
      : asset_(std::move(asset)), trackID_(trackID), mediaType_(type) {}

  int trackID() const { return trackID_; }
  MediaType mediaType() const { return mediaType_; }

  core::Expected<std::vector<FormatDescription>, MediaError> loadFormatDescriptions() const;
  core::Expected<Size, MediaError> loadNaturalSize() const;  // pixels, video only
  core::Expected<double, MediaError> loadEstimatedDataRate() const;  // bits per second
  core::Expected<double, MediaError> loadNominalFrameRate() const;   // frames per second

  const std::shared_ptr<AssetState>& state() const { return asset_; }

 private:
  std::shared_ptr<AssetState> asset_;
  int trackID_;
  MediaType mediaType_;
};

class Asset {
 public:
  // Names the file; nothing is read yet.
  explicit Asset(std::string path);

  const std::string& path() const;
  core::Expected<Time, MediaError> loadDuration() const;
  core::Expected<std::vector<AssetTrack>, MediaError> loadTracks(MediaType type) const;

  const std::shared_ptr<AssetState>& state() const { return state_; }

 private:
  std::shared_ptr<AssetState> state_;
};

}  // namespace media
