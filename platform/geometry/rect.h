// Point, Size and Rect: plain double-precision values for pictures, canvases and
// screen frames. Which way y grows is the caller's convention; image code uses
// y upwards. A Rect keeps its origin and size as given; the min/max/width/height
// helpers read it standardised (a negative size counts from the other edge).
// Two special rects exist: null (the result of intersecting disjoint rects, it
// has no position) and infinite (the extent of a constant colour).
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace geometry {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

class Rect {
 public:
  constexpr Rect() = default;
  constexpr Rect(double x, double y, double width, double height)
      : origin{x, y}, size{width, height} {}
  constexpr Rect(Point o, Size s) : origin(o), size(s) {}

  // The rect that every intersection with it leaves unchanged.
  static Rect infinite();
  // The result of intersecting rects that do not meet; it is empty.
  static Rect null();

  bool isNull() const { return std::isinf(origin.x) && origin.x > 0; }
  bool isInfinite() const;
  // Null, or no area.
  bool isEmpty() const { return isNull() || width() == 0 || height() == 0; }

  double minX() const { return std::min(origin.x, origin.x + size.width); }
  double maxX() const { return std::max(origin.x, origin.x + size.width); }
  double midX() const { return origin.x + size.width * 0.5; }
  double minY() const { return std::min(origin.y, origin.y + size.height); }
  double maxY() const { return std::max(origin.y, origin.y + size.height); }
  double midY() const { return origin.y + size.height * 0.5; }
  double width() const { return std::fabs(size.width); }
  double height() const { return std::fabs(size.height); }

  // Largest rect inside both; null when they share no area.
  Rect intersection(const Rect& other) const;
  // Smallest rect around both; a null side is ignored.
  Rect unionWith(const Rect& other) const;
  // Smallest rect with whole-number edges around this one.
  Rect integral() const;
  bool contains(Point p) const {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }

  // Exact comparison of the stored fields, as for any value.
  friend bool operator==(const Rect&, const Rect&) = default;

  Point origin;
  Size size;
};

}  // namespace geometry
