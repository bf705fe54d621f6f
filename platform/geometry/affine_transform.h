// AffineTransform: a 2-D affine map (x', y') = (a x + c y + tx, b x + d y + ty),
// the row-vector convention of the platform's graphics transforms, so that
// `first.concatenating(second)` applies first, then second.
#pragma once

#include <optional>

#include "platform/geometry/rect.h"

namespace geometry {

struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static AffineTransform identity() { return {}; }
  static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }

  // This transform followed by `then`.
  AffineTransform concatenating(const AffineTransform& then) const;
  // Absent when the transform is singular (it collapses the plane).
  std::optional<AffineTransform> inverted() const;

  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // Bounding box of the transformed corners; null and infinite rects stay so.
  Rect apply(const Rect& r) const;

  bool isIdentity() const { return *this == AffineTransform{}; }
  // Maps axis-aligned rects to axis-aligned rects (no rotation or shear).
  bool isAxisAligned() const { return b == 0 && c == 0; }

  friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

}  // namespace geometry
