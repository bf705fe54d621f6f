#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/image/context.h"
#include "recorder/model/camera_shape.h"

namespace recorder {
namespace {

using geometry::Rect;

constexpr std::uint32_t opaqueBlue = 0xFF0000FF;
constexpr std::uint32_t opaqueGreen = 0xFF00FF00;
constexpr std::uint32_t opaqueRed = 0xFFFF0000;

// A 1280 x 720 camera picture, green in columns 270...1009 and red outside: a
// 200 x 200 bubble filled by aspect (scale 200 / 720) shows only columns
// 280...999, so any red inside the bubble means a wrong scale or centre.
image::Image camera(bool opaque) {
  auto b = image::PixelBuffer::make(1280, 720);
  EXPECT_TRUE(b);
  b->setOpaque(opaque);
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1280; ++x) {
      const std::uint32_t p = (x >= 270 && x < 1010) ? opaqueGreen : opaqueRed;
      std::memcpy(b->row(y) + x * 4, &p, 4);
    }
  return image::Image::fromBuffer(std::make_shared<image::PixelBuffer>(std::move(*b)));
}

struct ModelCameraCompositeTest : ::testing::Test {
  const Rect picture{0, 0, 500, 500};
  const CameraPlacement placement{{0.06, 0.9}, 0.4};  // s = 200
  const image::Image background = image::Image::color({0, 0, 1, 1}).cropped(picture);

  // An opaque camera frame takes the renderer's shortcut inside the bubble;
  // both must give the same picture.
  image::PixelBuffer draw(CameraShape shape, bool opaque) {
    const image::Image out = shape.composite(camera(opaque), background, picture, placement);
    EXPECT_EQ(out.extent(), picture);
    auto buffer = image::PixelBuffer::make(500, 500);
    EXPECT_TRUE(buffer);
    EXPECT_TRUE(image::Context({false}).render(out, *buffer, picture));
    return std::move(*buffer);
  }
};

TEST_F(ModelCameraCompositeTest, CircleShowsTheCameraMiddleAndLeavesTheRestAlone) {
  const CameraShape shape = CameraShape::circle;
  const Rect bubble = shape.frame(picture, placement, false);  // (18, 30, 200, 200), y up
  for (bool opaque : {false, true}) {
    SCOPED_TRACE(opaque ? "opaque camera" : "camera with alpha");
    const image::PixelBuffer out = draw(shape, opaque);
    const double cx = bubble.midX(), cy = 500 - bubble.midY();  // centre in rows
    int outsideWrong = 0, insideWrong = 0, edges = 0;
    for (int y = 0; y < 500; ++y) {
      for (int x = 0; x < 500; ++x) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        const std::uint32_t p = out.pixel(x, y);
        if (d > 101) {
          outsideWrong += p != opaqueBlue;
        } else if (d < 99) {
          insideWrong += p != opaqueGreen;
        } else {
          // The anti-aliased edge: opaque, between camera and background.
          const unsigned g = (p >> 8) & 0xFF, b = p & 0xFF;
          EXPECT_EQ(p >> 24, 0xFFu);
          EXPECT_EQ((p >> 16) & 0xFF, 0u);
          EXPECT_NEAR(g + b, 255u, 2u);
          edges += g > 20 && b > 20;
        }
      }
    }
    EXPECT_EQ(outsideWrong, 0);
    EXPECT_EQ(insideWrong, 0);
    EXPECT_GT(edges, 100);
    // Near the bottom-left of the picture (rows grow downwards).
    EXPECT_EQ(out.pixel(118, 370), opaqueGreen);
  }
}

TEST_F(ModelCameraCompositeTest, SquareCornersAreRounded) {
  for (bool opaque : {false, true}) {
    const image::PixelBuffer out = draw(CameraShape::square, opaque);
    // Bubble columns 18...217, rows 270...469; radius 36.
    EXPECT_EQ(out.pixel(18, 270), opaqueBlue);    // the rect's corner is cut away
    EXPECT_EQ(out.pixel(118, 270), opaqueGreen);  // the middle of the top edge is in
    EXPECT_EQ(out.pixel(18, 370), opaqueGreen);   // and of the left edge
    EXPECT_EQ(out.pixel(17, 370), opaqueBlue);
    EXPECT_EQ(out.pixel(217, 469), opaqueBlue);
  }
}

}  // namespace
}  // namespace recorder
