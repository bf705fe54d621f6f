/*
 * Checks the camera bubble's value types together: text and proportions of the shapes, corner
 * flags and points, resizing, and the placement's defaults and hash. The resize tests feed a
 * placement through CameraCorner::resize and often pass the result back to CameraShape::frame, so
 * that they compare visible rectangles and not just stored fractions. Computed values are compared
 * with a small tolerance where rounding can creep in.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "recorder/model/camera_corner.h"
#include "recorder/model/camera_placement.h"
#include "recorder/model/camera_shape.h"

namespace recorder {
namespace {

using geometry::Point;
using geometry::Rect;

TEST(ModelCameraShapeTest, TextValuesAreExactAndOrdered) {
  ASSERT_EQ(CameraShape::allCases.size(), 4u);
  // Written out again here so that a reordered enum or text table fails the test.
  const char* texts[] = {"circle", "square", "landscape", "portrait"};
  for (std::size_t i = 0; i < 4; ++i) {
    const CameraShape shape = CameraShape::allCases[i];
    EXPECT_EQ(shape.text(), texts[i]);
    EXPECT_EQ(CameraShape::fromText(texts[i]), shape);
  }
  // Matching neither folds case nor trims spaces, and empty text is no shape.
  for (const char* bad : {"Circle", "CIRCLE", " circle", "", "oval"}) {
    EXPECT_FALSE(CameraShape::fromText(bad).has_value()) << bad;
  }
  // A set keeps four entries only if the cases compare unequal to one another.
  std::unordered_set<CameraShape> set(CameraShape::allCases.begin(), CameraShape::allCases.end());
  EXPECT_EQ(set.size(), 4u);
}

TEST(ModelCameraShapeTest, FrameProportions) {
  const Rect picture(0, 0, 1000, 500);
  const CameraPlacement p;  // size 0.26: s = 130
  // 1.2 * 130 = 156 and 0.9 * 130 = 117; portrait swaps the two.
  EXPECT_EQ(CameraShape(CameraShape::landscape).frame(picture, p, false).size,
            (geometry::Size{156, 117}));
  EXPECT_EQ(CameraShape(CameraShape::portrait).frame(picture, p, false).size,
            (geometry::Size{117, 156}));
  EXPECT_EQ(CameraShape(CameraShape::square).frame(picture, p, false).size,
            (geometry::Size{130, 130}));
}

TEST(ModelCameraShapeTest, DefaultPlacementOnAFullHdCanvas) {
  const Rect r = CameraShape(CameraShape::circle).frame(Rect(0, 0, 1920, 1080), {}, false);
  // The shorter side sets the size: 0.26 * 1080 = 280.8. The free width is then 1639.2, and 0.06
  // of it is 98.352.
  EXPECT_DOUBLE_EQ(r.size.width, 280.8);
  EXPECT_DOUBLE_EQ(r.origin.x, 98.352);
  // 1 - 0.9 is not exactly 0.1 in binary, hence the tolerance around 0.1 * 799.2.
  EXPECT_NEAR(r.origin.y, 79.92, 1e-9);  // from the bottom: y grows upwards
}

TEST(ModelCameraShapeTest, CornersLookTheSameInBothConventions) {
  // An origin away from (0, 0) shows that frame() adds the picture's own offset.
  const Rect picture(10, 20, 400, 300);
  const CameraShape shape = CameraShape::landscape;
  const CameraPlacement topLeft{{0, 0}, 0.3}, bottomRight{{1, 1}, 0.3};
  const Rect down = shape.frame(picture, topLeft, true);
  const Rect up = shape.frame(picture, topLeft, false);
  EXPECT_EQ(down.minX(), picture.minX());
  EXPECT_EQ(down.minY(), picture.minY());  // top in a y-down space
  EXPECT_EQ(up.maxY(), picture.maxY());    // top in a y-up space
  const Rect downBR = shape.frame(picture, bottomRight, true);
  const Rect upBR = shape.frame(picture, bottomRight, false);
  EXPECT_DOUBLE_EQ(downBR.maxX(), picture.maxX());
  EXPECT_DOUBLE_EQ(downBR.maxY(), picture.maxY());
  // The visible bottom is the smallest y when y grows upwards.
  EXPECT_DOUBLE_EQ(upBR.minY(), picture.minY());
}

TEST(ModelCameraShapeTest, CornerRadius) {
  EXPECT_EQ(CameraShape(CameraShape::circle).cornerRadius({100, 100}), 50);
  EXPECT_EQ(CameraShape(CameraShape::square).cornerRadius({100, 100}), 18);
  // The shorter side, 90, sets the radius, whichever way the bubble is turned.
  EXPECT_DOUBLE_EQ(CameraShape(CameraShape::portrait).cornerRadius({90, 120}), 0.18 * 90);
}

TEST(ModelCameraCornerTest, FlagsAndPoints) {
  // Spans x from 1 to 11 and y from 2 to 22, so no two edges share a coordinate and a mixed-up
  // axis shows.
  const Rect r(1, 2, 10, 20);
  struct Case {
    CameraCorner corner;
    bool left, top;
    Point point;
  };
  for (const Case& c : {Case{CameraCorner::topLeft, true, true, {1, 2}},
                        Case{CameraCorner::topRight, false, true, {11, 2}},
                        Case{CameraCorner::bottomLeft, true, false, {1, 22}},
                        Case{CameraCorner::bottomRight, false, false, {11, 22}}}) {
    EXPECT_EQ(c.corner.left(), c.left);
    EXPECT_EQ(c.corner.top(), c.top);
    EXPECT_EQ(c.corner.point(r), c.point);
  }
  EXPECT_EQ(CameraCorner::allCases[0], CameraCorner::topLeft);
  EXPECT_EQ(CameraCorner::allCases[3], CameraCorner::bottomRight);
}

// A 100 x 100 bubble in the middle of a picture, with room on every side.
struct ModelCameraResizeTest : ::testing::Test {
  // A side of about 384.6 makes size 0.26 a 100-pixel bubble, with about 142.3 free on each side
  // at position 0.5.
  const Rect picture{0, 0, 100 / 0.26, 100 / 0.26};
  const CameraPlacement start{{0.5, 0.5}, 0.26};
  const CameraShape shape = CameraShape::square;
};

TEST_F(ModelCameraResizeTest, OutwardDragGrowsAlongTheDiagonal) {
  const CameraPlacement p =
      CameraCorner(CameraCorner::bottomRight).resize(start, shape, picture, {10, 10});
  // The drag gives a factor of 1.1, and 0.26 * 1.1 = 0.286.
  EXPECT_NEAR(p.size, 0.286, 1e-12);
  // The top-left corner stays put.
  const Rect before = shape.frame(picture, start, true);
  // The stored position does change, from 0.5 to about 0.518, because a larger bubble leaves less
  // free room. Only the frames can show that the corner held still.
  const Rect after = shape.frame(picture, p, true);
  EXPECT_NEAR(after.minX(), before.minX(), 1e-9);
  EXPECT_NEAR(after.minY(), before.minY(), 1e-9);
  EXPECT_NEAR(after.size.width, 110, 1e-9);
}

TEST_F(ModelCameraResizeTest, LeftCornerGrowsWithALeftwardDrag) {
  // Left and top corners flip the drag's sign, so a negative drag grows the bubble by the same 1.1
  // as above.
  const CameraPlacement p =
      CameraCorner(CameraCorner::topLeft).resize(start, shape, picture, {-10, -10});
  EXPECT_NEAR(p.size, 0.286, 1e-12);
  const Rect after = shape.frame(picture, p, true);
  const Rect before = shape.frame(picture, start, true);
  EXPECT_NEAR(after.maxX(), before.maxX(), 1e-9);
  EXPECT_NEAR(after.maxY(), before.maxY(), 1e-9);
}

TEST_F(ModelCameraResizeTest, InwardDragStopsAtTheSmallestSize) {
  // The drag spans the whole diagonal, so the proposed factor is 1 - 1 = 0 and the lower limit of
  // 0.12 / 0.26 takes over.
  const CameraPlacement p =
      CameraCorner(CameraCorner::bottomRight).resize(start, shape, picture, {-100, -100});
  EXPECT_NEAR(p.size, CameraPlacement::sizeRangeMin, 1e-12);
}

TEST_F(ModelCameraResizeTest, CannotGrowPastThePictureEdge) {
  // At x = 1 the right edge already touches the picture, so the room ratio is 1 although the drag
  // asks for a factor of 1.5.
  const CameraPlacement atRight{{1, 0.5}, 0.26};
  const CameraPlacement p =
      CameraCorner(CameraCorner::bottomRight).resize(atRight, shape, picture, {50, 50});
  EXPECT_LE(p.size, atRight.size + 1e-12);
  EXPECT_LE(shape.frame(picture, p, true).maxX(), picture.maxX() + 1e-9);
}

TEST_F(ModelCameraResizeTest, UpperLimitWinsOverLowerAndEmptyBubbleIsUnchanged) {
  // Touching the edge with a bubble already at the smallest size: it stays put.
  const CameraPlacement tiny{{1, 1}, 0.12};
  // Both limits are about 1 here: 0.12 / 0.12 from the size range and no room left at the edge.
  const CameraPlacement p =
      CameraCorner(CameraCorner::bottomRight).resize(tiny, shape, picture, {-50, -50});
  EXPECT_NEAR(p.size, 0.12, 1e-12);
  // A picture of width 0 gives a bubble of side 0, and resize() returns early.
  const CameraPlacement none =
      CameraCorner(CameraCorner::topLeft).resize(start, shape, Rect(0, 0, 0, 100), {5, 5});
  EXPECT_EQ(none, start);
}

TEST_F(ModelCameraResizeTest, LargeDragStopsAtTheLargestSize) {
  const Rect square(0, 0, 100, 100);
  // The bubble is 50 wide, so the room would allow a factor of 2, but the size range stops it at
  // 0.72 / 0.5 = 1.44.
  const CameraPlacement p =
      CameraCorner(CameraCorner::bottomRight).resize({{0, 0}, 0.5}, shape, square, {1000, 1000});
  EXPECT_NEAR(p.size, 0.72, 1e-12);
  EXPECT_EQ(p.position, (Point{0, 0}));
}

TEST(ModelCameraPlacementTest, DefaultsRangeAndHash) {
  const CameraPlacement p;
  EXPECT_EQ(p.position, (Point{0.06, 0.9}));
  EXPECT_EQ(p.size, 0.26);
  EXPECT_TRUE(CameraPlacement::inSizeRange(0.12));
  EXPECT_TRUE(CameraPlacement::inSizeRange(0.72));
  EXPECT_FALSE(CameraPlacement::inSizeRange(0.7201));
  // NaN fails both comparisons, so it counts as out of range.
  EXPECT_FALSE(CameraPlacement::inSizeRange(std::nan("")));
  // 0.0 and -0.0 compare equal, so an unordered container needs them to hash alike.
  EXPECT_EQ(std::hash<CameraPlacement>()(CameraPlacement{{0.0, 0.5}, 0.2}),
            std::hash<CameraPlacement>()(CameraPlacement{{-0.0, 0.5}, 0.2}));
}

}  // namespace
}  // namespace recorder
