// The FFmpeg backend's view of one open movie file: what the loads of Asset and
// AssetTrack answer, worked out once under a lock. Shared by the asset, its tracks
// and the readers made from it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/asset.h"
#include "platform/media/linux/ffmpeg_util.h"

namespace media {

struct StreamInfo {
  int index = 0;
  MediaType type = MediaType::video;
  FormatDescription description;
  Time start;           // first sample
  Time end;             // end of the last complete sample
  int64_t dataBytes = 0;
  int64_t sampleCount = 0;
};

struct AssetState {
  std::string path;

  std::mutex mutex;
  bool loaded = false;
  std::optional<MediaError> failure;
  // Bytes past this offset belong to a fragment that was cut short; they are
  // never read. The file size for a complete file.
  int64_t completeEnd = 0;
  bool truncated = false;
  Time duration;
  std::vector<StreamInfo> streams;  // video and audio streams, in file order

  // Works out everything on first use; later calls return the same answer.
  core::Expected<const AssetState*, MediaError> load();
  const StreamInfo* stream(int trackID) const;
};

// Where a movie's complete data ends: scans the top-level boxes of the file.
struct BoxScan {
  bool fragmented = false;  // has movie fragments
  bool truncated = false;   // the last box runs past the end of the file
  int64_t completeEnd = 0;  // end of the last complete fragment (whole file when not truncated)
};
core::Expected<BoxScan, MediaError> scanBoxes(const std::string& path);

}  // namespace media
