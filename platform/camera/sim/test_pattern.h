// The synthetic camera's picture: colour bars that slide one bar width per
// second and a white square that crosses the frame, so that a recording shows
// that its bubble moves. Opaque BGRA; empty when memory runs out.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/image/pixel_buffer.h"

namespace camera::sim {

std::shared_ptr<image::PixelBuffer> drawTestPattern(int width, int height, int64_t frameIndex);

}  // namespace camera::sim
