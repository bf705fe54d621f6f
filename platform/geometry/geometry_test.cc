/*
 * Pins down rect edges, intersection, union and rounding, then the order, inverse and rect mapping
 * of affine transforms. Expected numbers are compared exactly, except that the rotation's round
 * trip uses EXPECT_DOUBLE_EQ.
 */
#include <gtest/gtest.h>

#include "platform/geometry/affine_transform.h"
#include "platform/geometry/rect.h"

namespace geometry {
namespace {

TEST(GeometryRectTest, NegativeSizeIsReadFromTheOtherEdge) {
  // The low edges are 10 - 4 = 6 and 20 - 6 = 14.
  const Rect r(10, 20, -4, -6);
  EXPECT_EQ(r.minX(), 6);
  EXPECT_EQ(r.maxX(), 10);
  EXPECT_EQ(r.minY(), 14);
  EXPECT_EQ(r.maxY(), 20);
  EXPECT_EQ(r.width(), 4);
  EXPECT_EQ(r.height(), 6);
}

TEST(GeometryRectTest, IntersectionAndUnion) {
  const Rect a(0, 0, 10, 10), b(5, 5, 10, 10), far(20, 20, 1, 1);
  EXPECT_EQ(a.intersection(b), Rect(5, 5, 5, 5));
  EXPECT_TRUE(a.intersection(far).isNull());
  EXPECT_TRUE(a.intersection(far).isEmpty());
  // The far rect ends at 20 + 1 = 21.
  EXPECT_EQ(a.unionWith(far), Rect(0, 0, 21, 21));
  EXPECT_EQ(Rect::null().unionWith(b), b);
  // Touching edges meet in an empty, non-null rect.
  EXPECT_EQ(a.intersection(Rect(10, 0, 5, 5)), Rect(10, 0, 0, 5));
}

TEST(GeometryRectTest, InfiniteRectIsTheIdentityOfIntersection) {
  const Rect inf = Rect::infinite();
  EXPECT_TRUE(inf.isInfinite());
  EXPECT_FALSE(inf.isEmpty());
  EXPECT_EQ(inf.intersection(Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));
  EXPECT_TRUE(inf.intersection(inf).isInfinite());
  EXPECT_TRUE(inf.unionWith(Rect(1, 2, 3, 4)).isInfinite());
  // Large but finite: 1e300 is well under the width that isInfinite() asks for.
  EXPECT_FALSE(Rect(0, 0, 1e300, 1e300).isInfinite());
}

TEST(GeometryRectTest, IntegralGrowsToWholeNumbers) {
  // The right edge 540.25 rises to 541; y runs from -0.25 to 303.5, so from -1 to 304, a height of
  // 305.
  EXPECT_EQ(Rect(0.5, -0.25, 539.75, 303.75).integral(), Rect(0, -1, 541, 305));
  EXPECT_EQ(Rect(2, 3, 4, 5).integral(), Rect(2, 3, 4, 5));
}

TEST(GeometryAffineTransformTest, ConcatenationAppliesLeftFirst) {
  const auto t = AffineTransform::scale(2, 3).concatenating(AffineTransform::translation(10, 20));
  // (1,1) scales to (2,3), then moves to (12,23); in the other order it moves to (11,21) first.
  EXPECT_EQ(t.apply(Point{1, 1}), (Point{12, 23}));
  const auto u = AffineTransform::translation(10, 20).concatenating(AffineTransform::scale(2, 3));
  EXPECT_EQ(u.apply(Point{1, 1}), (Point{22, 63}));
}

TEST(GeometryAffineTransformTest, InverseUndoesARotationAndSingularHasNone) {
  const AffineTransform rot{0, 1, -1, 0, 5, 7};
  const auto inv = rot.inverted();
  ASSERT_TRUE(inv.has_value());
  // (3,-4) goes to (9,10) and back.
  const Point p = inv->apply(rot.apply(Point{3, -4}));
  EXPECT_DOUBLE_EQ(p.x, 3);
  EXPECT_DOUBLE_EQ(p.y, -4);
  EXPECT_FALSE(AffineTransform::scale(0, 1).inverted().has_value());
}

TEST(GeometryAffineTransformTest, RectMapsToTheBoundingBoxOfItsCorners) {
  const AffineTransform rot{0, 1, -1, 0, 0, 0};  // a quarter turn
  // (x,y) goes to (-y,x), so x spans -6 to -2 and y spans 1 to 4.
  EXPECT_EQ(rot.apply(Rect(1, 2, 3, 4)), Rect(-6, 1, 4, 3));
  EXPECT_EQ(AffineTransform::scale(-1, 1).apply(Rect(1, 0, 2, 1)), Rect(-3, 0, 2, 1));
  EXPECT_TRUE(rot.apply(Rect::infinite()).isInfinite());
}

}  // namespace
}  // namespace geometry
