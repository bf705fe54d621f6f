// The even size rule shared by formats and layouts: a pixel count below 2
// becomes 2, anything else is rounded down to an even number, because the video
// encoder takes only even picture sizes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace recorder {

inline std::int64_t evenSize(std::int64_t n) { return n < 2 ? 2 : (n & ~std::int64_t{1}); }

// Real-valued sizes are rounded or truncated first; clamping keeps the
// conversion defined for values far outside any screen size.
inline std::int64_t evenSizeRounded(double v) {
  return evenSize(static_cast<std::int64_t>(std::round(std::clamp(v, -1e15, 1e15))));
}
inline std::int64_t evenSizeTruncated(double v) {
  return evenSize(static_cast<std::int64_t>(std::clamp(v, -1e15, 1e15)));
}

}  // namespace recorder
