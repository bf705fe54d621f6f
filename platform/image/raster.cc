#include "platform/image/raster.h"

#include <emmintrin.h>
#include <pixman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

// How the graph maps onto pixman. Every paint call draws one node into a target
// within a clip box (whole pixels of the target), in one of two modes:
//  - first: nothing lies beneath, the target's pixels in the clip are undefined
//    and must all be written. Leaves then use SRC and clear only what they do
//    not cover, so a full-frame buffer is one copy, not a clear and a copy.
//  - over: the node is drawn over what the target holds (OVER).
// Transforms are folded into the leaves' pixman transforms; crops shrink the
// clip box; a source-over paints its background then its foreground, and only
// around the foreground where that is an opaque buffer. A blend with an alpha
// mask is exact in first mode as dst = dst (1 - m) + input m: the background,
// then the input resampled once into scratch and mixed in through the mask,
// copied straight where the mask is full and the input opaque. What does not
// fit these shapes (a blend over something, a crop or generated shape under a
// rotation) is drawn into a scratch image first and then treated as a buffer.
static_assert(std::endian::native == std::endian::little,
              "PixelBuffer's B, G, R, A bytes are pixman's a8r8g8b8 only on little-endian hosts");

namespace image::raster {

namespace {

using geometry::AffineTransform;
using geometry::Rect;

// Scratch images larger than this are refused instead of exhausting memory
// (a rotated crop viewed at a tiny scale would ask for one).
constexpr double largestScratchPixels = 64.0 * 1024 * 1024;

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};

Box meet(Box a, Box b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

int clampTo(double v, int lo, int hi) {
  if (std::isnan(v)) return lo;
  return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

// The pixels that `r` (target space) touches, within `limit`.
Box cover(const Rect& r, Box limit) {
  if (r.isNull() || r.isEmpty()) return {};
  if (r.isInfinite()) return limit;
  const Box b{clampTo(std::floor(r.minX()), limit.x0, limit.x1),
              clampTo(std::floor(r.minY()), limit.y0, limit.y1),
              clampTo(std::ceil(r.maxX()), limit.x0, limit.x1),
              clampTo(std::ceil(r.maxY()), limit.y0, limit.y1)};
  return b.empty() ? Box{} : b;
}

// The whole pixels that lie inside `r` (target space), within `limit`.
Box inside(const Rect& r, Box limit) {
  if (r.isNull() || r.isEmpty()) return {};
  if (r.isInfinite()) return limit;
  const Box b{clampTo(std::ceil(r.minX()), limit.x0, limit.x1),
              clampTo(std::ceil(r.minY()), limit.y0, limit.y1),
              clampTo(std::floor(r.maxX()), limit.x0, limit.x1),
              clampTo(std::floor(r.maxY()), limit.y0, limit.y1)};
  return b.empty() ? Box{} : b;
}

// The whole pixels of `r` (target space) at least `dx` from its left and right
// edges and `dy` from its top and bottom, within `limit`. None when the margins
// meet: a Rect of negative size would be read from its other edge.
Box insideBy(const Rect& r, double dx, double dy, Box limit) {
  if (r.width() <= 2 * dx || r.height() <= 2 * dy) return {};
  return inside(Rect(r.minX() + dx, r.minY() + dy, r.width() - 2 * dx, r.height() - 2 * dy), limit);
}

AffineTransform shift(double x, double y) { return AffineTransform::translation(x, y); }

// A pixman view of pixels that someone else owns, or of scratch memory it owns.
class Surface {
 public:
  Surface(pixman_format_code_t format, int width, int height, std::uint32_t* bits, int stride)
      : width_(width),
        height_(height),
        image_(pixman_image_create_bits(format, width, height, bits, stride)) {}
  // Scratch memory, zeroed.
  static std::unique_ptr<Surface> scratch(pixman_format_code_t format, int width, int height) {
    if (width < 1 || height < 1 || static_cast<double>(width) * height > largestScratchPixels) {
      return nullptr;
    }
    const int bpp = PIXMAN_FORMAT_BPP(format);
    const int stride = ((width * bpp / 8) + 15) / 16 * 16;
    auto* bits = static_cast<std::uint32_t*>(std::calloc(static_cast<std::size_t>(stride), height));
    if (bits == nullptr) return nullptr;
    auto s = std::make_unique<Surface>(format, width, height, bits, stride);
    s->owned_ = bits;
    if (s->image_ == nullptr) return nullptr;
    return s;
  }
  ~Surface() {
    if (image_ != nullptr) pixman_image_unref(image_);
    std::free(owned_);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  pixman_image_t* image() const { return image_; }
  int width() const { return width_; }
  int height() const { return height_; }
  Box box() const { return {0, 0, width_, height_}; }
  std::uint32_t* bits() const { return pixman_image_get_data(image_); }
  int stride() const { return pixman_image_get_stride(image_); }

 private:
  int width_, height_;
  pixman_image_t* image_;
  std::uint32_t* owned_ = nullptr;
};

struct Mask {
  const Surface* surface = nullptr;
  Box box;  // where the mask lies in the target
};

pixman_color_t pixmanColor(const Premultiplied& c) {
  const auto q = [](double v) { return static_cast<std::uint16_t>(std::lround(v * 65535.0)); };
  return {q(c.red), q(c.green), q(c.blue), q(c.alpha)};
}

void clear(const Surface& t, Box b) {
  if (b.empty()) return;
  pixman_fill(t.bits(), t.stride() / 4, 32, b.x0, b.y0, b.width(), b.height(), 0);
}

// The up to four boxes that make up `outer` without `inner` (inner within outer).
std::array<Box, 4> strips(Box outer, Box inner) {
  return {Box{outer.x0, outer.y0, outer.x1, inner.y0}, Box{outer.x0, inner.y1, outer.x1, outer.y1},
          Box{outer.x0, inner.y0, inner.x0, inner.y1}, Box{inner.x1, inner.y0, outer.x1, inner.y1}};
}

// Clears the part of `clip` outside `inner` (inner lies within clip or is empty).
void clearOutside(const Surface& t, Box clip, Box inner) {
  if (inner.empty()) return clear(t, clip);
  for (Box s : strips(clip, inner)) clear(t, s);
}

int area(Box b) { return b.empty() ? 0 : b.width() * b.height(); }

void composite(pixman_op_t op, pixman_image_t* src, const Mask& mask, const Surface& t, Box r) {
  pixman_image_composite32(op, src, mask.surface ? mask.surface->image() : nullptr, t.image(), r.x0,
                           r.y0, r.x0 - mask.box.x0, r.y0 - mask.box.y0, r.x0, r.y0, r.width(),
                           r.height());
}

bool isWholeShift(const AffineTransform& t) {
  return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.tx == std::floor(t.tx) &&
         t.ty == std::floor(t.ty);
}

// Draws pixels whose pixel space maps to the target by `toTarget`, within
// `region`; returns the box it wrote.
Box drawPixels(pixman_op_t op, const std::uint8_t* data, int width, int height, int stride,
               const AffineTransform& toTarget, const Surface& t, Box region, const Mask& mask) {
  const auto back = toTarget.inverted();
  if (!back) return {};
  const Box drawn = meet(region, cover(toTarget.apply(Rect(0, 0, width, height)), region));
  if (drawn.empty()) return {};
  if (op == PIXMAN_OP_SRC && mask.surface == nullptr && isWholeShift(*back)) {
    // A plain copy of rows: the C library's copy is the fastest there is.
    const int dx = static_cast<int>(back->tx), dy = static_cast<int>(back->ty);
    const std::size_t bytes = static_cast<std::size_t>(drawn.width()) * 4;
    for (int y = drawn.y0; y < drawn.y1; ++y) {
      std::memcpy(reinterpret_cast<std::uint8_t*>(t.bits()) +
                      static_cast<std::size_t>(y) * t.stride() +
                      static_cast<std::size_t>(drawn.x0) * 4,
                  data + static_cast<std::size_t>(y + dy) * stride +
                      static_cast<std::size_t>(drawn.x0 + dx) * 4,
                  bytes);
    }
    return drawn;
  }
  pixman_f_transform_t f{{{back->a, back->c, back->tx}, {back->b, back->d, back->ty}, {0, 0, 1}}};
  pixman_transform_t fixed;
  if (!pixman_transform_from_pixman_f_transform(&fixed, &f)) return {};
  pixman_image_t* src = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, width, height,
      // pixman reads sources only; its interface is not const-correct.
      reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(data)), stride);
  if (src == nullptr) return {};
  pixman_image_set_transform(src, &fixed);
  // A whole-pixel shift samples exactly one source pixel per target pixel.
  pixman_image_set_filter(src, isWholeShift(*back) ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR,
                          nullptr, 0);
  composite(op, src, mask, t, drawn);
  pixman_image_unref(src);
  return drawn;
}

Box drawSurface(pixman_op_t op, const Surface& s, const AffineTransform& toTarget, const Surface& t,
                Box region, const Mask& mask) {
  return drawPixels(op, reinterpret_cast<const std::uint8_t*>(s.bits()), s.width(), s.height(),
                    s.stride(), toTarget, t, region, mask);
}

void drawSolid(pixman_op_t op, const Premultiplied& fill, const Surface& t, Box region,
               const Mask& mask) {
  if (region.empty()) return;
  if (op == PIXMAN_OP_SRC && mask.surface == nullptr) {
    const auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255.0)); };
    const std::uint32_t argb =
        byte(fill.alpha) << 24 | byte(fill.red) << 16 | byte(fill.green) << 8 | byte(fill.blue);
    pixman_fill(t.bits(), t.stride() / 4, 32, region.x0, region.y0, region.width(), region.height(),
                argb);
    return;
  }
  const pixman_color_t c = pixmanColor(fill);
  pixman_image_t* src = pixman_image_create_solid_fill(&c);
  if (src == nullptr) return;
  composite(op, src, mask, t, region);
  pixman_image_unref(src);
}

struct Radii {
  double x = 0, y = 0;
};

// The corner radii of a rounded rectangle of `radius` (its own space) drawn
// through `a` as `r` (target space). A radius beyond half the shorter side
// stops there, and both radii shrink by one factor, so that the corners keep
// the shape the transform gives them.
Radii cornerRadii(const Rect& r, double radius, const AffineTransform& a) {
  const double rx = std::max(radius, 0.0) * std::fabs(a.a);
  const double ry = std::max(radius, 0.0) * std::fabs(a.d);
  const double hw = r.width() / 2, hh = r.height() / 2;
  const double fit = std::min({1.0, rx > hw ? hw / rx : 1.0, ry > hh ? hh / ry : 1.0});
  return {rx * fit, ry * fit};
}

// The rounded rectangle's coverage over `box`: 255 inside, 0 outside, the
// covered fraction of each pixel at the edge (exact along straight edges, from
// the distance to the arc at the corners). Corners with different horizontal
// and vertical radii (a non-uniform scale) are drawn as circles in a space
// stretched to make them round. The radii come from cornerRadii().
std::unique_ptr<Surface> coverage(const Rect& r, double rx, double ry, Box box) {
  auto s = Surface::scratch(PIXMAN_a8, box.width(), box.height());
  if (!s) return nullptr;
  const double hw = r.width() / 2, hh = r.height() / 2;
  const bool round = rx > 0 && ry > 0;
  // Single precision is ample for distances within one picture.
  const float k = round ? static_cast<float>(rx / ry) : 1.0f;
  const float rad = round ? static_cast<float>(rx) : 0.0f;
  const float insetX = static_cast<float>(hw) - rad;
  const float insetY = static_cast<float>(hh) * k - rad;
  const float cx = static_cast<float>(r.midX() - box.x0),
              cy = static_cast<float>(r.midY() - box.y0);
  auto* bytes = reinterpret_cast<std::uint8_t*>(s->bits());
  const int w = box.width();
  for (int y = 0; y < box.height(); ++y) {
    std::uint8_t* row = bytes + static_cast<std::size_t>(y) * s->stride();
    const float qy = std::fabs(static_cast<float>(y) + 0.5f - cy) * k - insetY;
    const float qy0 = std::max(qy, 0.0f);
    const auto at = [&](int x) {
      const float qx = std::fabs(static_cast<float>(x) + 0.5f - cx) - insetX;
      const float qx0 = std::max(qx, 0.0f);
      // Signed distance to the outline, negative inside.
      const float sd = std::sqrt(qx0 * qx0 + qy0 * qy0) + std::min(std::max(qx, qy), 0.0f) - rad;
      const float a = std::clamp(0.5f - sd, 0.0f, 1.0f);
      return static_cast<std::uint8_t>(a * 255.0f + 0.5f);
    };
    // The distance only falls towards the middle of a row, so the covered
    // pixels are one run and the fully covered ones one run inside it. Pixels
    // farther than `reach` from the middle are empty; from each end, walk in
    // from there until full coverage starts.
    const float edge = rad + 0.5f;
    if (qy0 >= edge) {
      std::memset(row, 0, static_cast<std::size_t>(w));
      continue;
    }
    const float reach = insetX + std::sqrt(edge * edge - qy0 * qy0) + 1;
    const int first = std::clamp(static_cast<int>(std::floor(cx - reach)), 0, w);
    const int last = std::clamp(static_cast<int>(std::ceil(cx + reach)), first, w);
    std::memset(row, 0, static_cast<std::size_t>(first));
    std::memset(row + last, 0, static_cast<std::size_t>(w - last));
    int left = first;
    for (; left < last; ++left) {
      row[left] = at(left);
      if (row[left] == 255) break;
    }
    int right = last - 1;
    for (; right > left; --right) {
      row[right] = at(right);
      if (row[right] == 255) break;
    }
    if (right > left + 1)
      std::memset(row + left + 1, 255, static_cast<std::size_t>(right - left - 1));
  }
  return s;
}

// (v + 128) / 255 rounded, in each 16-bit lane, for v <= 255 * 255.
inline __m128i div255(__m128i v) {
  v = _mm_add_epi16(v, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
}

// One or two pixels of mixThroughMask.
template <int count>
inline void mixPixels(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* m, int step) {
  const short m0 = m[0], m1 = count == 2 ? m[step] : m0;
  // Most of a bubble's edge ring lies wholly outside or inside the outline.
  if ((m0 | m1) == 0) return;
  if ((m0 & m1) == 255) return void(std::memcpy(d, s, count * 4));
  std::uint64_t dv = 0, sv = 0;
  std::memcpy(&dv, d, count * 4);
  std::memcpy(&sv, s, count * 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_set_epi16(m1, m1, m1, m1, m0, m0, m0, m0);
  const __m128i dd = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(dv)), zero);
  const __m128i ss = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(sv)), zero);
  const __m128i out =
      _mm_adds_epu16(div255(_mm_mullo_epi16(dd, _mm_sub_epi16(_mm_set1_epi16(255), w))),
                     div255(_mm_mullo_epi16(ss, w)));
  const auto ov = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(out, zero)));
  std::memcpy(d, &ov, count * 4);
}

// dst = dst (1 - m) + src m over `box`, with src and mask lying at `origin`
// in the target and m the mask's alpha (an a8 mask or the alpha byte of an
// a8r8g8b8 one). Two pixels per step in 16-bit lanes; pixman has no single
// operator for this and its two-step form runs on its slow general path.
void mixThroughMask(const Surface& t, const Surface& src, const Surface& mask, Box origin,
                    Box box) {
  if (box.empty()) return;
  const bool a8 = PIXMAN_FORMAT_BPP(pixman_image_get_format(mask.image())) == 8;
  const int step = a8 ? 1 : 4, alphaAt = a8 ? 0 : 3;
  for (int y = box.y0; y < box.y1; ++y) {
    auto* d = reinterpret_cast<std::uint8_t*>(t.bits()) + static_cast<std::size_t>(y) * t.stride();
    const auto* s = reinterpret_cast<const std::uint8_t*>(src.bits()) +
                    static_cast<std::size_t>(y - origin.y0) * src.stride();
    const auto* m = reinterpret_cast<const std::uint8_t*>(mask.bits()) +
                    static_cast<std::size_t>(y - origin.y0) * mask.stride() + alphaAt;
    int x = box.x0;
    for (; x + 2 <= box.x1; x += 2)
      mixPixels<2>(d + x * 4, s + (x - origin.x0) * 4, m + (x - origin.x0) * step, step);
    if (x < box.x1)
      mixPixels<1>(d + x * 4, s + (x - origin.x0) * 4, m + (x - origin.x0) * step, step);
  }
}

class Painter {
 public:
  bool failed = false;

  void paint(const Node& n, const AffineTransform& a, const Surface& t, Box clip, bool first) {
    if (clip.empty()) return;
    switch (n.kind) {
      case Node::Kind::empty:
        if (first) clear(t, clip);
        return;
      case Node::Kind::buffer: {
        const PixelBuffer& p = *n.pixels;
        const Box drawn = drawPixels(first ? PIXMAN_OP_SRC : PIXMAN_OP_OVER, p.data(), p.width(),
                                     p.height(), static_cast<int>(p.bytesPerRow()),
                                     bufferToImage(p).concatenating(a), t, clip, {});
        if (first) clearOutside(t, clip, drawn);
        return;
      }
      case Node::Kind::color:
        drawSolid(first ? PIXMAN_OP_SRC : PIXMAN_OP_OVER, n.fill, t, clip, {});
        return;
      case Node::Kind::transform:
        paint(*n.first, n.transform.concatenating(a), t, clip, first);
        return;
      case Node::Kind::crop: {
        if (!a.isAxisAligned()) return viaOwnSpace(n, a, t, clip, first);
        const Box inside = meet(clip, cover(a.apply(n.rect), clip));
        paint(*n.first, a, t, inside, first);
        if (first) clearOutside(t, clip, inside);
        return;
      }
      case Node::Kind::over: {
        // Under an opaque foreground the background need not be drawn at all.
        const Box solid = first ? opaqueBox(*n.first, a, clip) : Box{};
        if (solid.empty()) {
          paint(*n.second, a, t, clip, first);
          paint(*n.first, a, t, clip, false);
          return;
        }
        for (Box s : strips(clip, solid)) paint(*n.second, a, t, s, true);
        paint(*n.first, a, t, solid, true);
        for (Box s : strips(clip, solid)) paint(*n.first, a, t, s, false);
        return;
      }
      case Node::Kind::roundedRect: {
        if (!a.isAxisAligned()) return viaOwnSpace(n, a, t, clip, first);
        const Box drawn = roundedRect(first ? PIXMAN_OP_SRC : PIXMAN_OP_OVER, n, a, t, clip);
        if (first) clearOutside(t, clip, drawn);
        return;
      }
      case Node::Kind::blendAlphaMask:
        if (first) return blend(n, a, t, clip);
        return viaScratch(n, a, t, clip);
    }
  }

 private:
  // Buffer pixels (row 0 on top) to image space (y upwards).
  static AffineTransform bufferToImage(const PixelBuffer& p) {
    return {1, 0, 0, -1, 0, double(p.height())};
  }

  Box roundedRect(pixman_op_t op, const Node& n, const AffineTransform& a, const Surface& t,
                  Box clip) {
    const Rect r = a.apply(n.rect);
    const Box box = meet(clip, cover(r, clip));
    if (box.empty()) return {};
    const Radii radii = cornerRadii(r, n.radius, a);
    auto shape = coverage(r, radii.x, radii.y, box);
    if (!shape) return fail();
    drawSolid(op, n.fill, t, box, {shape.get(), box});
    return box;
  }

  // The pixels where `n` is certainly opaque, within `clip` (possibly fewer).
  Box opaqueBox(const Node& n, const AffineTransform& a, Box clip) const {
    switch (n.kind) {
      case Node::Kind::buffer: {
        if (!n.pixels->opaque() || !a.isAxisAligned()) return {};
        const AffineTransform m = bufferToImage(*n.pixels).concatenating(a);
        const Rect r = m.apply(n.extent);
        const auto back = m.inverted();
        if (back && isWholeShift(*back)) return meet(clip, inside(r, clip));
        // Bilinear samples reach half a source pixel beyond each centre; one
        // more pixel allows for pixman's fixed-point rounding.
        const double mx = std::fabs(m.a) * 0.5 + 1, my = std::fabs(m.d) * 0.5 + 1;
        return meet(clip, insideBy(r, mx, my, clip));
      }
      case Node::Kind::color:
        return n.fill.alpha >= 1 ? clip : Box{};
      case Node::Kind::transform:
        return opaqueBox(*n.first, n.transform.concatenating(a), clip);
      case Node::Kind::crop:
        if (!a.isAxisAligned()) return {};
        return opaqueBox(*n.first, a, meet(clip, inside(a.apply(n.rect), clip)));
      case Node::Kind::over: {
        const Box fg = opaqueBox(*n.first, a, clip), bg = opaqueBox(*n.second, a, clip);
        return area(fg) >= area(bg) ? fg : bg;
      }
      default:
        return {};
    }
  }

  // Where a rounded-rectangle mask is certainly full: its rectangle inset by
  // the part of the corner arcs that bulges in, and a pixel for the edge.
  static Box fullMaskBox(const Node& maskNode, const AffineTransform& a, Box clip) {
    if (maskNode.kind != Node::Kind::roundedRect || !a.isAxisAligned() || maskNode.fill.alpha < 1) {
      return {};
    }
    const Rect r = a.apply(maskNode.rect);
    const Radii radii = cornerRadii(r, maskNode.radius, a);
    // coverage() measures elliptic corners in a space stretched by x / y
    // vertically, which widens the soft edge along y by its inverse.
    const double edgeY = radii.x > 0 && radii.y > 0 ? std::max(1.0, radii.y / radii.x) : 1.0;
    const double bulge = 1 - std::sqrt(0.5);
    return meet(clip, insideBy(r, radii.x * bulge + 1, radii.y * bulge + edgeY, clip));
  }

  // Exact in first mode: the background, then dst (1 - m) + input m, with the
  // input resampled once into scratch. Where the mask is full and the input
  // opaque that is the input alone, so the background is not drawn there.
  void blend(const Node& n, const AffineTransform& a, const Surface& t, Box clip) {
    const Node& maskNode = *n.third;
    const Box region = meet(clip, cover(a.apply(maskNode.extent), clip));
    const Box solid = meet(fullMaskBox(maskNode, a, region), opaqueBox(*n.first, a, region));
    for (Box s : solid.empty() ? std::array<Box, 4>{clip} : strips(clip, solid)) {
      paint(*n.second, a, t, s, true);
    }
    if (region.empty()) return;
    auto input = scratchOf(*n.first, a, region);
    if (!input) return void(fail());
    if (!solid.empty()) {
      drawSurface(PIXMAN_OP_SRC, *input, shift(region.x0, region.y0), t, solid, {});
    }
    std::unique_ptr<Surface> mask;
    if (maskNode.kind == Node::Kind::roundedRect && a.isAxisAligned()) {
      const Rect r = a.apply(maskNode.rect);
      const Radii radii = cornerRadii(r, maskNode.radius, a);
      mask = coverage(r, radii.x, radii.y, region);
      if (mask && maskNode.fill.alpha < 1) {
        // A translucent generator: its alpha scales the coverage.
        auto* bytes = reinterpret_cast<std::uint8_t*>(mask->bits());
        const std::size_t size = static_cast<std::size_t>(mask->stride()) * mask->height();
        for (std::size_t i = 0; i < size; ++i) {
          bytes[i] = static_cast<std::uint8_t>(std::lround(bytes[i] * maskNode.fill.alpha));
        }
      }
    } else {
      mask = scratchOf(maskNode, a, region);
    }
    if (!mask) return void(fail());
    for (Box s : solid.empty() ? std::array<Box, 4>{region} : strips(region, solid)) {
      mixThroughMask(t, *input, *mask, region, s);
    }
  }

  // `n` drawn alone over `box` of the target, as a scratch image.
  std::unique_ptr<Surface> scratchOf(const Node& n, const AffineTransform& a, Box box) {
    auto s = Surface::scratch(PIXMAN_a8r8g8b8, box.width(), box.height());
    if (!s) return nullptr;
    paint(n, a.concatenating(shift(-box.x0, -box.y0)), *s, s->box(), true);
    return s;
  }

  // Over mode for a node that is exact only in first mode.
  void viaScratch(const Node& n, const AffineTransform& a, const Surface& t, Box clip) {
    const Box box = meet(clip, cover(a.apply(n.extent), clip));
    if (box.empty()) return;
    auto s = scratchOf(n, a, box);
    if (!s) return void(fail());
    drawSurface(PIXMAN_OP_OVER, *s, shift(box.x0, box.y0), t, box, {});
  }

  // A crop or a generated shape under a rotation or shear: drawn upright in its
  // own space, then sampled through the transform like a buffer.
  void viaOwnSpace(const Node& n, const AffineTransform& a, const Surface& t, Box clip,
                   bool first) {
    const Box region = meet(clip, cover(a.apply(n.extent), clip));
    const auto back = a.inverted();
    Box drawn;
    if (!region.empty() && back) {
      const Rect seen = n.extent
                            .intersection(back->apply(
                                Rect(region.x0, region.y0, region.width(), region.height())))
                            .integral();
      if (!seen.isEmpty()) {
        auto s = Surface::scratch(PIXMAN_a8r8g8b8, static_cast<int>(seen.width()),
                                  static_cast<int>(seen.height()));
        if (!s) return void(fail());
        const AffineTransform toScratch{1, 0, 0, -1, -seen.minX(), seen.maxY()};
        paint(n, toScratch, *s, s->box(), true);
        const AffineTransform fromScratch{1, 0, 0, -1, seen.minX(), seen.maxY()};
        drawn = drawSurface(first ? PIXMAN_OP_SRC : PIXMAN_OP_OVER, *s,
                            fromScratch.concatenating(a), t, region, {});
      }
    }
    if (first) clearOutside(t, clip, drawn);
  }

  Box fail() {
    failed = true;
    return {};
  }
};

}  // namespace

core::Expected<void, ImageError> draw(const Node& node, const AffineTransform& toPixels,
                                      PixelBuffer& into) {
  Surface target(PIXMAN_a8r8g8b8, into.width(), into.height(),
                 reinterpret_cast<std::uint32_t*>(into.data()),
                 static_cast<int>(into.bytesPerRow()));
  if (target.image() == nullptr) return core::unexpected(ImageError::noMemory);
  Painter painter;
  painter.paint(node, toPixels, target, target.box(), true);
  if (painter.failed) return core::unexpected(ImageError::noMemory);
  return {};
}

}  // namespace image::raster
