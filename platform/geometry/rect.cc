/*
 * Builds the two special rects and combines rects by their standardised edges. Null and infinite
 * are settled before edges are subtracted, because null's infinite origin would turn a width into
 * NaN.
 */
#include "platform/geometry/rect.h"

namespace geometry {

namespace {
constexpr double infinity = std::numeric_limits<double>::infinity();
// The infinite rect spans the largest finite range so that width() and the
// edges stay usable numbers, as on the platform whose conventions we follow.
constexpr double largestFinite = std::numeric_limits<double>::max();
}  // namespace

// Centred on zero, so maxX() is largestFinite / 2 and does not overflow.
Rect Rect::infinite() { return Rect(-largestFinite / 2, -largestFinite / 2, largestFinite, largestFinite); }

// The infinite origin.x is the mark; isNull() reads nothing else.
Rect Rect::null() { return Rect(infinity, infinity, 0, 0); }

bool Rect::isInfinite() const {
  return !isNull() && minX() <= -largestFinite / 2 && minY() <= -largestFinite / 2 && width() >= largestFinite &&
         height() >= largestFinite;
}

Rect Rect::intersection(const Rect& other) const {
  if (isNull() || other.isNull()) return null();
  const double x0 = std::max(minX(), other.minX());
  const double y0 = std::max(minY(), other.minY());
  const double x1 = std::min(maxX(), other.maxX());
  const double y1 = std::min(maxY(), other.maxY());
  // Strict, so touching edges give a rect of zero width or height instead of null.
  if (x1 < x0 || y1 < y0) return null();
  if (isInfinite() && other.isInfinite()) return infinite();
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::unionWith(const Rect& other) const {
  // Returned as given, so a negative size is not standardised.
  if (isNull()) return other;
  if (other.isNull()) return *this;
  if (isInfinite() || other.isInfinite()) return infinite();
  const double x0 = std::min(minX(), other.minX());
  const double y0 = std::min(minY(), other.minY());
  const double x1 = std::max(maxX(), other.maxX());
  const double y1 = std::max(maxY(), other.maxY());
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::integral() const {
  if (isNull() || isInfinite()) return *this;
  const double x0 = std::floor(minX());
  const double y0 = std::floor(minY());
  // The size comes from the rounded edges: 0.5 to 540.25 becomes 0 to 541, not the width 539.75
  // rounded to 540.
  return Rect(x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0);
}

}  // namespace geometry
