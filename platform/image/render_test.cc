#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/image/context.h"
#include "platform/image/image.h"

namespace image {
namespace {

using geometry::AffineTransform;
using geometry::Rect;

// Small fixtures: buffers filled pixel by pixel, 0xAARRGGBB, row 0 on top.
std::shared_ptr<PixelBuffer> bufferOf(int w, int h, std::uint32_t (*pixel)(int x, int y)) {
  auto b = PixelBuffer::make(w, h);
  EXPECT_TRUE(b);
  auto shared = std::make_shared<PixelBuffer>(std::move(*b));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = pixel(x, y);
      std::memcpy(shared->row(y) + x * 4, &p, 4);
    }
  }
  return shared;
}

PixelBuffer render(const Image& image, const Rect& bounds) {
  auto out = PixelBuffer::make(static_cast<int>(bounds.width()), static_cast<int>(bounds.height()));
  EXPECT_TRUE(out);
  // Garbage first: the renderer must write every pixel.
  std::memset(out->data(), 0xAB, out->bytesPerRow() * out->height());
  EXPECT_TRUE(Context(Context::Options{false}).render(image, *out, bounds));
  return std::move(*out);
}

int channel(std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }
int alpha(std::uint32_t p) { return channel(p, 24); }
int red(std::uint32_t p) { return channel(p, 16); }
int green(std::uint32_t p) { return channel(p, 8); }
int blue(std::uint32_t p) { return channel(p, 0); }

std::uint32_t numbered(int x, int y) { return 0xFF000000u | (y * 16 + x); }

TEST(ImageRenderTest, BufferKeepsItsRowsAndYGoesUp) {
  const Image img = Image::fromBuffer(bufferOf(4, 3, numbered));
  EXPECT_EQ(img.extent(), Rect(0, 0, 4, 3));
  const PixelBuffer whole = render(img, Rect(0, 0, 4, 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(whole.pixel(x, y), numbered(x, y)) << x << "," << y;
  // Bounds (1, 1, 2, 2) in y-up space: its top is y = 3, buffer row 0.
  const PixelBuffer part = render(img, Rect(1, 1, 2, 2));
  EXPECT_EQ(part.pixel(0, 0), numbered(1, 0));
  EXPECT_EQ(part.pixel(1, 1), numbered(2, 1));
  // Outside the extent nothing is drawn: transparent, not the old contents.
  const PixelBuffer beyond = render(img, Rect(2, 2, 4, 4));
  EXPECT_EQ(beyond.pixel(0, 3), numbered(2, 0));
  EXPECT_EQ(beyond.pixel(1, 3), numbered(3, 0));
  EXPECT_EQ(beyond.pixel(2, 3), 0u);
  EXPECT_EQ(beyond.pixel(0, 2), 0u);
}

TEST(ImageRenderTest, WholePixelShiftAndBilinearScale) {
  const Image img = Image::fromBuffer(bufferOf(4, 3, numbered));
  const PixelBuffer shifted =
      render(img.transformed(AffineTransform::translation(2, -1)), Rect(0, 0, 6, 3));
  EXPECT_EQ(shifted.pixel(2, 1), numbered(0, 0));
  EXPECT_EQ(shifted.pixel(5, 2), numbered(3, 1));
  EXPECT_EQ(shifted.pixel(1, 1), 0u);
  EXPECT_EQ(shifted.pixel(2, 0), 0u);

  // Black then white, stretched 4 times: the middle ramps between them as
  // bilinear sampling between the two pixel centres says.
  const Image pair = Image::fromBuffer(
      bufferOf(2, 1, [](int x, int) { return x == 0 ? 0xFF000000u : 0xFFFFFFFFu; }));
  const PixelBuffer ramp = render(pair.transformed(AffineTransform::scale(4, 1)), Rect(0, 0, 8, 1));
  const int expected[] = {0, 0, 32, 96, 159, 223, 255, 255};  // t = (x + 0.5) / 4 - 0.5, clamped
  for (int x = 2; x < 6; ++x) {
    EXPECT_NEAR(green(ramp.pixel(x, 0)), expected[x], 3) << x;
    EXPECT_EQ(alpha(ramp.pixel(x, 0)), 255) << x;
  }
  // At the outer edges half of the sample falls outside: soft, premultiplied.
  EXPECT_NEAR(alpha(ramp.pixel(0, 0)), 159, 3);
  EXPECT_NEAR(alpha(ramp.pixel(7, 0)), 159, 3);
  EXPECT_LE(red(ramp.pixel(7, 0)), alpha(ramp.pixel(7, 0)));
}

TEST(ImageRenderTest, ColoursCropsAndSourceOver) {
  const Image blueSea = Image::color({0, 0, 1, 1});
  EXPECT_TRUE(blueSea.extent().isInfinite());
  const Image halfRed = Image::color({1, 0, 0, 0.5}).cropped(Rect(1, 1, 2, 2));
  EXPECT_EQ(halfRed.extent(), Rect(1, 1, 2, 2));
  const PixelBuffer out =
      render(halfRed.composited(blueSea.cropped(Rect(0, 0, 4, 4))), Rect(0, 0, 4, 4));
  // Rows 1 and 2 from the top are y 2..3 and 1..2: the red square.
  const std::uint32_t mixed = out.pixel(1, 1);
  EXPECT_EQ(alpha(mixed), 255);
  EXPECT_NEAR(red(mixed), 128, 1);
  EXPECT_NEAR(blue(mixed), 127, 1);
  EXPECT_EQ(out.pixel(0, 0), 0xFF0000FFu);
  EXPECT_EQ(out.pixel(3, 3), 0xFF0000FFu);
  EXPECT_EQ(out.pixel(1, 3), 0xFF0000FFu);
}

// The fraction of pixel (x, y) (row 0 on top of a `size` high image) that a
// circle covers, by 16 x 16 point sampling: an estimate independent of the
// renderer's distance-based edge.
double circleCoverage(int x, int y, int size, double cx, double cy, double r) {
  int inside = 0;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      const double px = x + (i + 0.5) / 16, py = size - (y + (j + 0.5) / 16);
      inside += (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
    }
  return inside / 256.0;
}

TEST(ImageRenderTest, BlendWithRoundedMaskIsAntiAliased) {
  const Rect disc(2, 2, 16, 16);
  const Image mask = Image::roundedRectangle(disc, 8.0f, Color::white());
  EXPECT_EQ(mask.extent(), disc);
  const Image input = Image::color({0, 1, 0, 1}).cropped(disc);
  const Image background = Image::color({0, 0, 1, 1}).cropped(Rect(0, 0, 20, 20));
  const PixelBuffer out =
      render(Image::blendWithAlphaMask(input, background, mask), Rect(0, 0, 20, 20));
  int edges = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      const double c = circleCoverage(x, y, 20, 10, 10, 8);
      const std::uint32_t p = out.pixel(x, y);
      EXPECT_EQ(alpha(p), 255) << x << "," << y;
      EXPECT_NEAR(green(p) / 255.0, c, 0.08) << x << "," << y;
      EXPECT_NEAR(blue(p) / 255.0, 1 - c, 0.08) << x << "," << y;
      edges += c > 0.1 && c < 0.9;
    }
  }
  EXPECT_GT(edges, 20);                       // the fixture really has an edge to check
  EXPECT_EQ(out.pixel(0, 0), 0xFF0000FFu);    // outside the mask: the background untouched
  EXPECT_EQ(out.pixel(10, 10), 0xFF00FF00u);  // inside: the input
}

TEST(ImageRenderTest, RadiusBeyondHalfTheShorterSideMakesACapsule) {
  // 4 x 8 with radius 4: the radius stops at 2, so the long sides stay
  // straight between two half discs (not an ellipse touching them once).
  const Rect capsule(0, 0, 4, 8);
  const PixelBuffer alone =
      render(Image::roundedRectangle(capsule, 4.0f, Color::white()), Rect(0, 0, 4, 8));
  // Through the blend's shortcut for full mask pixels too: same outline.
  const PixelBuffer blended = render(
      Image::blendWithAlphaMask(Image::color(Color::white()), Image::color(Color::black()),
                                Image::roundedRectangle(capsule, 4.0f, Color::white())),
      Rect(0, 0, 4, 8));
  for (int row : {2, 3, 4, 5}) {
    EXPECT_EQ(alpha(alone.pixel(0, row)), 255) << row;
    EXPECT_EQ(alone.pixel(3, row), 0xFFFFFFFFu) << row;
    EXPECT_EQ(green(blended.pixel(0, row)), 255) << row;
  }
  EXPECT_LT(alpha(alone.pixel(0, 0)), 128);  // the half discs' corners stay cut
  EXPECT_LT(green(blended.pixel(0, 7)), 128);
}

TEST(ImageRenderTest, AnyImageCanBeTheMask) {
  // A buffer as mask: its alpha, not its colour, mixes input and background.
  const Image mask = Image::fromBuffer(
      bufferOf(2, 1, [](int x, int) { return x == 0 ? 0x80000000u : 0xFF00FF00u; }));
  const PixelBuffer out = render(
      Image::blendWithAlphaMask(Image::color({1, 0, 0, 1}), Image::color({0, 0, 1, 1}), mask),
      Rect(0, 0, 3, 1));
  EXPECT_EQ(alpha(out.pixel(0, 0)), 255);
  EXPECT_NEAR(red(out.pixel(0, 0)), 128, 1);
  EXPECT_NEAR(blue(out.pixel(0, 0)), 127, 1);
  EXPECT_EQ(out.pixel(1, 0), 0xFFFF0000u);
  EXPECT_EQ(out.pixel(2, 0), 0xFF0000FFu);  // beyond the mask: background
}

TEST(ImageRenderTest, BlendOverAnotherImageLetsItShowThrough) {
  // Half-transparent red through a mask over the left half, nothing elsewhere,
  // all drawn over blue: blue must stay under both halves.
  const Image blend =
      Image::blendWithAlphaMask(Image::color({1, 0, 0, 0.5}).cropped(Rect(0, 0, 4, 4)), Image(),
                                Image::roundedRectangle(Rect(0, 0, 2, 4), 0, Color::white()));
  const PixelBuffer out = render(blend.composited(Image::color({0, 0, 1, 1})), Rect(0, 0, 4, 4));
  const std::uint32_t left = out.pixel(0, 1);
  EXPECT_EQ(alpha(left), 255);
  EXPECT_NEAR(red(left), 128, 1);
  EXPECT_NEAR(blue(left), 127, 1);
  EXPECT_EQ(out.pixel(3, 1), 0xFF0000FFu);
}

TEST(ImageRenderTest, ThinOpaqueLayersNeverHideWhatLiesBeneath) {
  // Shapes too thin to have a certainly opaque inside: a one-pixel opaque
  // buffer stretched (its bilinear edges are soft all over) and a mask smaller
  // than a pixel. What is beneath must still show through.
  const Image blueSea = Image::color({0, 0, 1, 1});
  auto dot = bufferOf(1, 1, [](int, int) { return 0xFFFF0000u; });
  dot->setOpaque(true);
  const Image stretched = Image::fromBuffer(dot).transformed(AffineTransform::scale(4, 4));
  const PixelBuffer over = render(stretched.composited(blueSea), Rect(0, 0, 4, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(alpha(over.pixel(x, y)), 255) << x << "," << y;

  const Rect speck(1, 1, 0.5, 0.5);  // a quarter of pixel (1, 2)
  const PixelBuffer blended =
      render(Image::blendWithAlphaMask(Image::color({1, 0, 0, 1}), blueSea,
                                       Image::roundedRectangle(speck, 0, Color::white())),
             Rect(0, 0, 4, 4));
  EXPECT_GT(blue(blended.pixel(1, 2)), 0x20);
  EXPECT_GT(red(blended.pixel(1, 2)), 0x20);
}

TEST(ImageRenderTest, RotatedCropIsDrawnThroughItsOwnSpace) {
  // A 4 x 2 red bar turned a quarter: (x, y) -> (-y, x) stands it upright.
  const Image bar = Image::color({1, 0, 0, 1}).cropped(Rect(0, 0, 4, 2));
  const Image turned = bar.transformed({0, 1, -1, 0, 0, 0});
  EXPECT_EQ(turned.extent(), Rect(-2, 0, 2, 4));
  const PixelBuffer out = render(turned.composited(Image::color({0, 0, 0, 1})), Rect(-3, 0, 4, 4));
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(out.pixel(0, y), 0xFF000000u) << y;
    EXPECT_EQ(out.pixel(1, y), 0xFFFF0000u) << y;
    EXPECT_EQ(out.pixel(2, y), 0xFFFF0000u) << y;
    EXPECT_EQ(out.pixel(3, y), 0xFF000000u) << y;
  }
}

TEST(ImageRenderTest, ScaledCompositeKeepsItsShape) {
  // A masked bubble over a picture, then the whole scaled by a half (a preview):
  // same result as drawing the bubble at half size directly.
  const auto bubble = [](double k) {
    return Image::blendWithAlphaMask(
        Image::color({0, 1, 0, 1}).cropped(Rect(8 * k, 8 * k, 16 * k, 16 * k)),
        Image::color({0, 0, 1, 1}).cropped(Rect(0, 0, 40 * k, 40 * k)),
        Image::roundedRectangle(Rect(8 * k, 8 * k, 16 * k, 16 * k), static_cast<float>(3 * k),
                                Color::white()));
  };
  const PixelBuffer scaled =
      render(bubble(1).transformed(AffineTransform::scale(0.5, 0.5)), Rect(0, 0, 20, 20));
  const PixelBuffer direct = render(bubble(0.5), Rect(0, 0, 20, 20));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(scaled.pixel(x, y), direct.pixel(x, y)) << x << "," << y;
}

TEST(ImageContextTest, BadBoundsAreRefused) {
  const Context context;
  auto out = PixelBuffer::make(4, 4);
  ASSERT_TRUE(out);
  const Image img = Image::color(Color::black());
  struct Case {
    Rect bounds;
    ImageError error;
  };
  for (const Case& c :
       {Case{Rect(0, 0, 4, 5), ImageError::sizeMismatch},
        Case{Rect(0, 0, 3, 4), ImageError::sizeMismatch},
        Case{Rect::infinite(), ImageError::badBounds}, Case{Rect::null(), ImageError::badBounds},
        Case{Rect(0, 0, 0, 4), ImageError::badBounds},
        Case{Rect(NAN, 0, 4, 4), ImageError::badBounds}}) {
    auto r = context.render(img, *out, c.bounds);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ImageContextTest, CreateImageWidensToWholePixels) {
  const Image img = Image::color({1, 1, 1, 1}).cropped(Rect(0, 0, 10, 10));
  auto small = Context().createImage(img.transformed(AffineTransform::scale(0.25, 0.25)),
                                     Rect(0, 0, 2.5, 2.5));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width(), 3);
  EXPECT_EQ(small->height(), 3);
  EXPECT_EQ(small->pixel(0, 2), 0xFFFFFFFFu);
  // A crop edge inside a pixel takes the whole pixel.
  EXPECT_EQ(small->pixel(2, 0), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace image
