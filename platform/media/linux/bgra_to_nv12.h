// BGRA to NV12 (8-bit 4:2:0, BT.601 limited range, as libswscale converts by
// default) for pictures of the same size: the live recorder's one conversion
// per frame, some four times faster than libswscale's generic path for it.
#pragma once

#include <cstdint>

namespace media {

// `width` and `height` are even. Chroma is the mean of each 2 x 2 block.
void bgraToNv12(const std::uint8_t* bgra, int bgraStride, int width, int height, std::uint8_t* luma,
                int lumaStride, std::uint8_t* chroma, int chromaStride);

}  // namespace media
