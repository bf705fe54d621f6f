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
  std::vector<uint8_t> extradata{};  // codec setup (avcC, AudioSpecificConfig, STREAMINFO)

  // Video: what a container records of the pictures beside the setup bytes. A
  // copy must carry it: VP9 keeps its whole configuration (vpcC) here and none
  // in the setup bytes.
  std::string pixelFormat{};       // "yuv420p", "yuv420p10le", ...; empty when unknown
  int profile = -99;               // the codec's own numbers; -99 when unknown
  int level = -99;
  int colorRange = 0;              // 0 unknown, 1 video (limited) range, 2 full range
  int colorPrimaries = 2;          // ITU-T H.273 code points; 2 is unspecified
  int transferFunction = 2;
  int yCbCrMatrix = 2;
  int chromaLocation = 0;          // 0 unknown, 1 left, 2 centre, 3 top left, ...
  int pixelAspectWidth = 0;        // pixel aspect ratio; 0 when unknown (square)
  int pixelAspectHeight = 1;
  friend bool operator==(const FormatDescription&, const FormatDescription&) = default;
};

}  // namespace media
