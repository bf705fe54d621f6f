/*
 * Goes through the picture two rows at a time: each pass writes two rows of luma, then one row of
 * interleaved U and V pairs from the same pixels. The arithmetic is in integers, with coefficients
 * scaled by 256.
 */
#include "platform/media/linux/bgra_to_nv12.h"

namespace media {

namespace {

// Luma of one row; a loop the compiler turns into vector code.
void lumaRow(const std::uint8_t* __restrict bgra, int width, std::uint8_t* __restrict luma) {
  for (int x = 0; x < width; ++x) {
    const int b = bgra[4 * x], g = bgra[4 * x + 1], r = bgra[4 * x + 2];
    // 128 rounds the shift to nearest. White gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235;
    // black gives 16, so no clamp is needed.
    luma[x] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  }
}

}  // namespace

void bgraToNv12(const std::uint8_t* bgra, int bgraStride, int width, int height, std::uint8_t* luma,
                int lumaStride, std::uint8_t* chroma, int chromaStride) {
  for (int y = 0; y < height; y += 2) {
    const std::uint8_t* top = bgra + static_cast<long>(y) * bgraStride;
    // Stays inside the picture on the last pass only because the height is even.
    const std::uint8_t* bottom = top + bgraStride;
    lumaRow(top, width, luma + static_cast<long>(y) * lumaStride);
    lumaRow(bottom, width, luma + static_cast<long>(y + 1) * lumaStride);
    std::uint8_t* __restrict uv = chroma + static_cast<long>(y / 2) * chromaStride;
    for (int x = 0; x < width; x += 2) {
      const int b = top[4 * x] + top[4 * x + 4] + bottom[4 * x] + bottom[4 * x + 4];
      const int g = top[4 * x + 1] + top[4 * x + 5] + bottom[4 * x + 1] + bottom[4 * x + 5];
      const int r = top[4 * x + 2] + top[4 * x + 6] + bottom[4 * x + 2] + bottom[4 * x + 6];
      // The sums are 4 times the block's mean: fold the 4 into the shift.
      uv[x] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
      // The weights add up to 0, so any grey gives 128; pure red gives (112 * 1020 + 512) >> 10 =
      // 112, hence 240.
      uv[x + 1] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
    }
  }
}

}  // namespace media
