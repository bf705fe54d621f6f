// Reads packets of one output's streams, stopping at the end of the file's last
// complete fragment, so that a movie cut short reads as a shorter movie.
#pragma once

#include <optional>

#include "platform/media/linux/asset_state.h"

namespace media {

// 1: a packet; 0: the end of the usable data; a MediaError on a read failure.
inline core::Expected<int, MediaError> readPacket(AVFormatContext* context, AVPacket* packet,
                                                  const AssetState& asset) {
  const int rc = av_read_frame(context, packet);
  if (rc == AVERROR_EOF) return 0;
  if (rc < 0) {
    // In a torn file FFmpeg may still know of samples whose bytes never arrived.
    if (asset.truncated) return 0;
    return core::unexpected(ffmpeg::errorFrom(rc, "read"));
  }
  if (packet->pos >= 0 && packet->pos + packet->size > asset.completeEnd) {
    av_packet_unref(packet);
    return 0;
  }
  return 1;
}

}  // namespace media
