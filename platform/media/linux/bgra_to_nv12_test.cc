#include "platform/media/linux/bgra_to_nv12.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

}  // namespace
}  // namespace media
