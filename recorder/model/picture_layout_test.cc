/*
 * Checks how sources map onto the movie canvas and how the panel is moved back on screen. The
 * layout table compares computed sizes alone, while the placement tests build a frame in memory,
 * pass it through PictureLayout::place, and look at the resulting image's node, extent or rendered
 * pixels. The panel test calls PanelPlace::settled directly with plain rectangles.
 */
#include "recorder/model/picture_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/image/context.h"
#include "recorder/model/panel_place.h"

namespace recorder {
namespace {

using geometry::Rect;
using geometry::Size;

TEST(ModelPictureLayoutTest, Layouts) {
  struct Case {
    const char* name;
    Size source;
    double scale;
    const char* format;  // nullptr: none
    Rect canvas;
    Size capture;
    bool fitted;
  };
  // The window on 9:16 is limited by its width: 1080 / 1000 = 1.08, below the scale of 2, gives
  // 1080 x 756. On 16:9 at scale 1 the fit of about 1.54 is cut to 1, so the capture stays 1000 x
  // 700 inside the larger canvas.
  for (const Case& c : {
           Case{"zero source", {0, 0}, 1, nullptr, Rect(0, 0, 2, 2), {2, 2}, false},
           Case{"retina display",
                {2560, 1440},
                2,
                nullptr,
                Rect(0, 0, 1920, 1080),
                {1920, 1080},
                false},
           Case{"window", {1000, 700}, 2, nullptr, Rect(0, 0, 1920, 1344), {1920, 1344}, false},
           Case{"odd size truncates",
                {1001, 701},
                1,
                nullptr,
                Rect(0, 0, 1000, 700),
                {1000, 700},
                false},
           Case{"window 9:16", {1000, 700}, 2, "9:16", Rect(0, 0, 1080, 1920), {1080, 756}, true},
           Case{"window 16:9 at 1x",
                {1000, 700},
                1,
                "16:9",
                Rect(0, 0, 1920, 1080),
                {1000, 700},
                true},
           Case{"tiny scale", {1000, 700}, 0, "16:9", Rect(0, 0, 1920, 1080), {10, 6}, true},
       }) {
    // A null text must not reach fromText, so it is turned into an absent format here.
    const auto format = c.format ? VideoFormat::fromText(c.format) : std::nullopt;
    const PictureLayout layout(c.source, c.scale, format);
    EXPECT_EQ(layout.canvas(), c.canvas) << c.name;
    EXPECT_EQ(layout.capture(), c.capture) << c.name;
    EXPECT_EQ(layout.fitted(), c.fitted) << c.name;
  }
  EXPECT_EQ(PictureLayout(), PictureLayout(Size{0, 0}, 1, std::nullopt));
}

// A buffer image filled with one colour. The opaque flag is set apart from the pixels' alpha, so a
// test can draw the same colour with and without it.
image::Image frameOf(int w, int h, std::uint32_t argb, bool opaque = false) {
  auto b = image::PixelBuffer::make(w, h);
  EXPECT_TRUE(b);
  b->setOpaque(opaque);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(b->row(y) + x * 4, &argb, 4);
  return image::Image::fromBuffer(std::make_shared<image::PixelBuffer>(std::move(*b)));
}

TEST(ModelPictureLayoutTest, UnfittedPlaceKeepsTheFrame) {
  const image::Image frame = frameOf(4, 4, 0xFFFF0000);
  const image::Image placed = PictureLayout(Size{4, 4}, 1, std::nullopt).place(frame);
  // Comparing nodes shows that the very same image comes back, not merely one that looks alike.
  EXPECT_EQ(placed.node(), frame.node());
}

TEST(ModelPictureLayoutTest, NearlyFittingFrameIsOnlyCentred) {
  const PictureLayout layout(Size{1080, 1920}, 1, VideoFormat::fromText("9:16"));
  // Fitting would scale by 1080 / 1081, changing the width by 1 and the height by about 1.8. Both
  // are within 2 pixels, so the frame keeps its size and the crop trims it.
  const image::Image placed = layout.place(frameOf(1081, 1921, 0xFFFF0000));
  EXPECT_EQ(placed.extent(), Rect(0, 0, 1080, 1920));
  // Not rescaled: the frame's 1081 columns start half a pixel off, floored to -1.
  auto out = image::PixelBuffer::make(1080, 1920);
  ASSERT_TRUE(out);
  ASSERT_TRUE(image::Context().render(placed, *out, layout.canvas()));
  // Opposite corners are red, so the unscaled frame covers the canvas with no black line at either
  // end.
  EXPECT_EQ(out->pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(out->pixel(1079, 1919), 0xFFFF0000u);
}

TEST(ModelPictureLayoutTest, FittedFrameIsLetterboxedOnBlack) {
  // 120 x 90 red on 16:9: scaled by 12 to 1440 x 1080, bars of 240 each side.
  const PictureLayout layout(Size{120, 90}, 1, VideoFormat::fromText("16:9"));
  for (bool opaque : {false, true}) {
    SCOPED_TRACE(opaque ? "opaque frame" : "frame with alpha");
    const image::Image placed = layout.place(frameOf(120, 90, 0xFFFF0000, opaque));
    EXPECT_EQ(placed.extent(), layout.canvas());
    auto out = image::PixelBuffer::make(1920, 1080);
    ASSERT_TRUE(out);
    // A filler that is neither black nor red, so pixels the renderer failed to write could not
    // pass as bars or picture.
    std::memset(out->data(), 0x5A, out->bytesPerRow() * 1080);
    ASSERT_TRUE(image::Context().render(placed, *out, layout.canvas()));
    for (int y : {0, 539, 1079}) {
      // Columns 239 and 1680 are the bar pixels right next to the picture, which covers 240 to
      // 1679.
      for (int x : {0, 239, 1680, 1919}) EXPECT_EQ(out->pixel(x, y), 0xFF000000u) << x << "," << y;
    }
    for (int x : {300, 960, 1620}) EXPECT_EQ(out->pixel(x, 539), 0xFFFF0000u) << x;
    // The picture's outermost column blends into the bar (bilinear sampling
    // meets the transparent outside of the frame within half a frame pixel).
    const std::uint32_t edge = out->pixel(240, 539);
    // Full alpha shows that the blended edge lies over the black canvas; the red part is weakened
    // but still present.
    EXPECT_EQ(edge >> 24, 0xFFu);
    EXPECT_GT((edge >> 16) & 0xFF, 0x40u);
    EXPECT_LT((edge >> 16) & 0xFF, 0xFFu);
  }
}

TEST(ModelPanelPlaceTest, OnlyTheBottomEdgeIsCorrected) {
  const Rect visible(0, 0, 1440, 875);
  struct Case {
    Rect frame, want;
  };
  // A height of 600 fits and moves up to 0. A height of 900 exceeds 875, so its top goes to 875
  // and its bottom to -25. The last frame sticks out at the left and the top, yet stays where it
  // is.
  for (const Case& c : {Case{Rect(100, -50, 400, 600), Rect(100, 0, 400, 600)},
                        Case{Rect(100, -50, 400, 900), Rect(100, -25, 400, 900)},
                        Case{Rect(100, 0, 400, 600), Rect(100, 0, 400, 600)},
                        Case{Rect(-300, 700, 400, 600), Rect(-300, 700, 400, 600)}}) {
    EXPECT_EQ(PanelPlace::settled(c.frame, visible), c.want);
  }
  // A visible frame that does not start at 0.
  EXPECT_EQ(PanelPlace::settled(Rect(0, 10, 100, 100), Rect(0, 40, 800, 600)),
            Rect(0, 40, 100, 100));
}

}  // namespace
}  // namespace recorder
