// A picture as an MJPEG camera sends it: one JPEG of width x height (even) in
// 4:2:2, encoded with libavcodec from a luma plane (width x height bytes,
// full range) and one chroma pair for the whole picture. Empty when encoding
// fails. For tests and benchmarks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace camera {

std::vector<uint8_t> encodeMjpeg(int width, int height, std::span<const uint8_t> luma, uint8_t u, uint8_t v);

}  // namespace camera
