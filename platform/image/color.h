// Color: a constant colour as red, green, blue and alpha from 0 to 1, not
// premultiplied (as one names a colour); images hold it premultiplied.
#pragma once

namespace image {

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static constexpr Color black() { return {0, 0, 0, 1}; }
  static constexpr Color white() { return {1, 1, 1, 1}; }
  static constexpr Color clear() { return {0, 0, 0, 0}; }

  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace image
