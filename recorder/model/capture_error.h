// CaptureError: the recorder's own failure reasons, raised by its start, finish
// and export and turned into a StartProblem for the user.
#pragma once

#include <cstdint>

namespace recorder {

enum class CaptureError : std::uint8_t {
  device,  // the camera could not be used
  source,  // no picture was recorded
  writer,  // the movie writer failed
  room,    // not enough free disk space
};

}  // namespace recorder
