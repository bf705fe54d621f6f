// Rational media time: a value counted in units of 1/timescale seconds, as movie
// files store it, so that sample times survive a round trip without rounding.
// Plain values; safe to copy between threads.
#pragma once

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>

namespace media {

struct Time {
  int64_t value = 0;
  int32_t timescale = 0;  // 0 marks an invalid time

  static Time zero() { return {0, 1}; }
  static Time invalid() { return {0, 0}; }
  // The nearest time to `seconds` at `timescale`; invalid when it is not finite.
  static Time fromSeconds(double seconds, int32_t timescale) {
    if (!std::isfinite(seconds) || timescale <= 0) return invalid();
    return {static_cast<int64_t>(std::llround(seconds * timescale)), timescale};
  }

  bool isValid() const { return timescale > 0; }
  double seconds() const {
    return isValid() ? static_cast<double>(value) / timescale
                     : std::numeric_limits<double>::quiet_NaN();
  }
  // The same instant at another timescale, rounded to the nearest unit.
  Time convertScale(int32_t scale) const;

  friend bool operator==(const Time& a, const Time& b) { return (a <=> b) == 0; }
  // Exact comparison across timescales; invalid times sort before every valid one.
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (!a.isValid() || !b.isValid()) return a.isValid() <=> b.isValid();
    __int128 left = static_cast<__int128>(a.value) * b.timescale;
    __int128 right = static_cast<__int128>(b.value) * a.timescale;
    return left <=> right;
  }
};

inline Time Time::convertScale(int32_t scale) const {
  if (!isValid() || scale <= 0) return invalid();
  if (scale == timescale) return *this;
  __int128 scaled = static_cast<__int128>(value) * scale;
  __int128 half = timescale / 2;
  __int128 q = scaled >= 0 ? (scaled + half) / timescale : (scaled - half) / timescale;
  return {static_cast<int64_t>(q), scale};
}

// A span of media time: start and duration.
struct TimeRange {
  Time start;
  Time duration;

  static TimeRange fromStartEnd(Time start, Time end) {
    Time e = end.convertScale(start.timescale);
    return {start, {e.value - start.value, start.timescale}};
  }
  Time end() const {
    Time d = duration.convertScale(start.timescale);
    return {start.value + d.value, start.timescale};
  }
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

}  // namespace media
