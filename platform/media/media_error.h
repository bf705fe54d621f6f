// The error vocabulary of the media layer. The FFmpeg backend translates its
// AVERROR codes into these in one place (linux/ffmpeg_util.cc).
#pragma once

#include <string>

namespace media {

enum class MediaErrc {
  notFound,     // the file does not exist
  denied,       // the file or its folder may not be read or written
  notMovie,     // the file is not a movie container the layer can read
  unreadable,   // the movie is damaged or cut short where data was needed
  unsupported,  // a codec, setting or combination the layer cannot handle
  invalid,      // the call does not fit the object's state
  io,           // reading or writing the file failed
};

struct MediaError {
  MediaErrc code = MediaErrc::io;
  std::string reason;  // a short phrase for people, e.g. "no such file"
};

}  // namespace media
