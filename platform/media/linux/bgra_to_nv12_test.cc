#include "platform/media/linux/bgra_to_nv12.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "platform/media/linux/ffmpeg_util.h"

namespace media {
namespace {

// The same picture through libswscale, whose conversion the fast path stands in for.
TEST(BgraToNv12, MatchesLibswscale) {
  const int w = 64, h = 32;
  std::vector<uint8_t> bgra(w * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &bgra[(y * w + x) * 4];
      p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 8), p[2] = uint8_t(x * 3 + y * 2), p[3] = 255;
    }
  }
  std::vector<uint8_t> ours(w * h), oursUV(w * h / 2), theirs(w * h), theirsUV(w * h / 2);
  bgraToNv12(bgra.data(), w * 4, w, h, ours.data(), w, oursUV.data(), w);

  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
  ASSERT_NE(sws, nullptr);
  const uint8_t* in[] = {bgra.data()};
  const int inStride[] = {w * 4};
  uint8_t* out[] = {theirs.data(), theirsUV.data()};
  const int outStride[] = {w, w};
  sws_scale(sws, in, inStride, 0, h, out, outStride);
  sws_freeContext(sws);

  for (int i = 0; i < w * h; ++i) ASSERT_LE(std::abs(ours[i] - theirs[i]), 1) << "luma " << i;
  // libswscale takes chroma from the block's top-left neighbourhood, we take
  // the block's mean: a gradient lets them differ by its slope.
  for (int i = 0; i < w * h / 2; ++i) ASSERT_LE(std::abs(oursUV[i] - theirsUV[i]), 4) << "chroma " << i;
}

// The fixed-point formulas, pixel by pixel: every width, stride and value must
// come out exactly so, whichever columns the vector code takes and which are left
// to the per-pixel tail.
TEST(BgraToNv12, EqualsTheFixedPointFormulasExactly) {
  std::mt19937 random(7);
  for (const int w : {2, 14, 16, 18, 30, 34, 64, 66}) {
    const int h = 4, stride = w * 4 + 12, lumaStride = w + 6, chromaStride = w + 10;
    std::vector<uint8_t> bgra(stride * h);
    for (auto& byte : bgra) byte = uint8_t(random());
    // Saturated corners: the largest sums and the most negative chroma terms.
    for (int c = 0; c < 4; ++c) bgra[c] = 255, bgra[4 + c] = 255, bgra[stride + c] = 255, bgra[stride + 4 + c] = 255;
    for (int c : {0, 1}) bgra[8 + c] = bgra[stride + 8 + c] = bgra[12 + c] = bgra[stride + 12 + c] = 0;
    std::vector<uint8_t> luma(lumaStride * h, 0xAA), chroma(chromaStride * h / 2, 0xAA);
    bgraToNv12(bgra.data(), stride, w, h, luma.data(), lumaStride, chroma.data(), chromaStride);

    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &bgra[y * stride + x * 4];
        const int expected = ((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16;
        ASSERT_EQ(luma[y * lumaStride + x], expected) << "width " << w << " luma " << x << "," << y;
      }
      for (int x = w; x < lumaStride; ++x) ASSERT_EQ(luma[y * lumaStride + x], 0xAA) << "padding";
    }
    for (int y = 0; y < h / 2; ++y) {
      for (int x = 0; x < w; x += 2) {
        int sum[3] = {};
        for (int c = 0; c < 3; ++c) {
          for (const int at : {0, 4, stride, stride + 4}) sum[c] += bgra[2 * y * stride + x * 4 + at + c];
        }
        const int u = ((-38 * sum[2] - 74 * sum[1] + 112 * sum[0] + 512) >> 10) + 128;
        const int v = ((112 * sum[2] - 94 * sum[1] - 18 * sum[0] + 512) >> 10) + 128;
        ASSERT_EQ(chroma[y * chromaStride + x], u) << "width " << w << " u " << x << "," << y;
        ASSERT_EQ(chroma[y * chromaStride + x + 1], v) << "width " << w << " v " << x << "," << y;
      }
      for (int x = w; x < chromaStride; ++x) ASSERT_EQ(chroma[y * chromaStride + x], 0xAA) << "padding";
    }
  }
}

}  // namespace
}  // namespace media
