// CameraFrame: one picture from a camera, converted to BGRA (opaque), with the
// host-clock time it was captured at (core::hostTimeNanoseconds's clock).
// The pixels are the receiver's once delivered: the backend never writes them
// again.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/image/pixel_buffer.h"

namespace camera {

struct CameraFrame {
  std::shared_ptr<image::PixelBuffer> pixels;
  int64_t hostTimeNanoseconds = 0;
};

}  // namespace camera
