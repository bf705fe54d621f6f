// CameraError: why a camera could not be opened, started or kept running.
// The kind is what a caller branches on; the reason is the backend's words.
#pragma once

#include <string>

namespace camera {

struct CameraError {
  enum class Kind {
    unavailable,   // the device could not be opened (gone, busy, not a camera)
    unsupported,   // it offers no picture format this backend converts
    failed,        // streaming failed while starting or running
    disconnected,  // the device went away
  };

  Kind kind = Kind::failed;
  std::string reason;
};

}  // namespace camera
