// What a track's samples are: codec, picture size or sound layout, and the codec's
// private setup bytes. Passthrough writing needs it as the input's format hint.
// A plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/media_type.h"

namespace media {

struct FormatDescription {
  MediaType mediaType = MediaType::video;
  std::string codec;               // lower-case codec name: "h264", "aac", "flac", ...
  int width = 0;                   // pixels, video only
  int height = 0;
  int sampleRate = 0;              // Hz, audio only
  int channelCount = 0;            // audio only
  int32_t timescale = 0;           // the track's own time units per second
  std::vector<uint8_t> extradata;  // codec setup (avcC, AudioSpecificConfig, STREAMINFO)
  friend bool operator==(const FormatDescription&, const FormatDescription&) = default;
};

}  // namespace media
