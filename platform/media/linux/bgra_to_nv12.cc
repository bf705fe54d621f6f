#include "platform/media/linux/bgra_to_nv12.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace media {

namespace {

// The conversion of one pixel and of one 2 x 2 block, for the columns the
// vector code leaves over (and the whole row without it). The vector code
// computes exactly these integers.
std::uint8_t lumaOf(const std::uint8_t* p) {
  const int b = p[0], g = p[1], r = p[2];
  return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

void chromaOf(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* uv) {
  const int b = top[0] + top[4] + bottom[0] + bottom[4];
  const int g = top[1] + top[5] + bottom[1] + bottom[5];
  const int r = top[2] + top[6] + bottom[2] + bottom[6];
  // The sums are 4 times the block's mean: fold the 4 into the shift.
  uv[0] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
  uv[1] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
}

#if defined(__SSE2__)

// SSE2 is part of every x86-64 processor, so this needs no runtime check.
// Sixteen pixels a step; the 32-bit sums of _mm_madd_epi16 hold every product
// and sum of the formulas above without overflow.
constexpr int vectorPixels = 16;

// Luma before the +16 of four pixels, as 32-bit lanes.
inline __m128i luma4(__m128i pixels) {
  const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF);
  const __m128i blueRed = _mm_and_si128(pixels, lowBytes);  // b, r as 16-bit pairs
  const __m128i greenAlpha = _mm_srli_epi16(pixels, 8);      // g, a
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(blueRed, _mm_set1_epi32((66 << 16) | 25)),
                                    _mm_madd_epi16(greenAlpha, _mm_set1_epi32(129)));
  return _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(128)), 8);
}

int lumaVector(const std::uint8_t* bgra, int width, std::uint8_t* luma) {
  int x = 0;
  for (; x + vectorPixels <= width; x += vectorPixels) {
    const auto* in = reinterpret_cast<const __m128i*>(bgra + 4 * x);
    const __m128i low = _mm_packs_epi32(luma4(_mm_loadu_si128(in)), luma4(_mm_loadu_si128(in + 1)));
    const __m128i high = _mm_packs_epi32(luma4(_mm_loadu_si128(in + 2)), luma4(_mm_loadu_si128(in + 3)));
    const __m128i y = _mm_add_epi8(_mm_packus_epi16(low, high), _mm_set1_epi8(16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + x), y);
  }
  return x;
}

// U, V, U, V of the two 2 x 2 blocks of four columns, as 32-bit lanes.
inline __m128i chroma2(__m128i top, __m128i bottom) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
  const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
  // b, g, r, a sums of block 0, then of block 1, as 16-bit lanes.
  const __m128i blocks =
      _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
  // Each coefficient pair multiplies (b, g) and (r, a).
  const __m128i u = _mm_madd_epi16(blocks, _mm_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0));
  const __m128i v = _mm_madd_epi16(blocks, _mm_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0));
  const __m128 first = _mm_castsi128_ps(_mm_unpacklo_epi64(u, v));    // u0 halves, v0 halves
  const __m128 second = _mm_castsi128_ps(_mm_unpackhi_epi64(u, v));   // u1 halves, v1 halves
  const __m128i sum =
      _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))),
                    _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))));
  return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(512)), 10),
                       _mm_set1_epi32(128));
}

int chromaVector(const std::uint8_t* top, const std::uint8_t* bottom, int width, std::uint8_t* uv) {
  int x = 0;
  for (; x + vectorPixels <= width; x += vectorPixels) {
    const auto* t = reinterpret_cast<const __m128i*>(top + 4 * x);
    const auto* b = reinterpret_cast<const __m128i*>(bottom + 4 * x);
    const __m128i low = _mm_packs_epi32(chroma2(_mm_loadu_si128(t), _mm_loadu_si128(b)),
                                        chroma2(_mm_loadu_si128(t + 1), _mm_loadu_si128(b + 1)));
    const __m128i high = _mm_packs_epi32(chroma2(_mm_loadu_si128(t + 2), _mm_loadu_si128(b + 2)),
                                         chroma2(_mm_loadu_si128(t + 3), _mm_loadu_si128(b + 3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x), _mm_packus_epi16(low, high));
  }
  return x;
}

#else

int lumaVector(const std::uint8_t*, int, std::uint8_t*) { return 0; }
int chromaVector(const std::uint8_t*, const std::uint8_t*, int, std::uint8_t*) { return 0; }

#endif

void lumaRow(const std::uint8_t* bgra, int width, std::uint8_t* luma) {
  for (int x = lumaVector(bgra, width, luma); x < width; ++x) luma[x] = lumaOf(bgra + 4 * x);
}

void chromaRow(const std::uint8_t* top, const std::uint8_t* bottom, int width, std::uint8_t* uv) {
  for (int x = chromaVector(top, bottom, width, uv); x < width; x += 2) {
    chromaOf(top + 4 * x, bottom + 4 * x, uv + x);
  }
}

}  // namespace

void bgraToNv12(const std::uint8_t* bgra, int bgraStride, int width, int height, std::uint8_t* luma,
                int lumaStride, std::uint8_t* chroma, int chromaStride) {
  for (int y = 0; y < height; y += 2) {
    const std::uint8_t* top = bgra + static_cast<long>(y) * bgraStride;
    const std::uint8_t* bottom = top + bgraStride;
    lumaRow(top, width, luma + static_cast<long>(y) * lumaStride);
    lumaRow(bottom, width, luma + static_cast<long>(y + 1) * lumaStride);
    chromaRow(top, bottom, width, chroma + static_cast<long>(y / 2) * chromaStride);
  }
}

}  // namespace media
