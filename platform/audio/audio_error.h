// AudioError: why a sound capture could not start or stopped by itself. The
// kind is what a caller branches on; the reason is the backend's own words,
// for a person reading a failure.
#pragma once

#include <string>

namespace audio {

struct AudioError {
  enum class Kind {
    serverUnavailable,  // no sound server answered
    inputUnavailable,   // the server has no such input (no default sink or source)
    streamFailed,       // the server refused or broke the capture stream
    serverGone,         // the server went away while capturing
  };

  Kind kind = Kind::streamFailed;
  std::string reason;
};

}  // namespace audio
