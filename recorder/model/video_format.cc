/*
 * Checks output shapes, converts them to and from text and works out the canvas size. fromText()
 * splits at the colon, lets number() read each side and ends in make(), so parsed text meets the
 * same limits as plain numbers.
 */
#include "recorder/model/video_format.h"

#include <algorithm>

#include "core/decimal.h"
#include "recorder/model/even_size.h"

namespace recorder {

std::optional<VideoFormat> VideoFormat::make(std::int64_t width, std::int64_t height) {
  if (width < 1 || width > largest || height < 1 || height > largest) return std::nullopt;
  // Multiplying avoids rounding: 10000:3334 passes since 3 * 3334 = 10002, while 10000:3333 stops
  // at 9999. The bounds above keep the products small.
  if (widest * height < width || widest * width < height) return std::nullopt;
  return VideoFormat(width, height);
}

std::optional<std::int64_t> VideoFormat::number(std::string_view text) {
  // Five digits at most; make() then bounds the side itself.
  auto value = core::parseDecimal(text, {.smallest = 1, .largest = 99999});
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

std::optional<VideoFormat> VideoFormat::fromText(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view second = text.substr(colon + 1);
  if (second.find(':') != std::string_view::npos) return std::nullopt;
  const auto width = number(text.substr(0, colon));
  const auto height = number(second);
  if (!width || !height) return std::nullopt;
  return make(*width, *height);
}

geometry::Size VideoFormat::pixels() const {
  const double longer = static_cast<double>(std::max(width_, height_));
  const double shorter = static_cast<double>(std::min(width_, height_));
  const double r = longer / shorter;
  // For 21:9 this is 2520, over 1920, so the short side becomes 1920 / r = 822.86 and then 822.
  // For 4:5 it is 1350, and the short side stays 1080.
  const double a = r * 1080;
  const double longSide = a > 1920 ? 1920 : a;
  const double shortSide = a > 1920 ? 1920 / r : 1080;
  const auto l = static_cast<double>(evenSizeRounded(longSide));
  const auto s = static_cast<double>(evenSizeRounded(shortSide));
  return width_ < height_ ? geometry::Size{s, l} : geometry::Size{l, s};
}

std::string VideoFormat::text() const {
  return std::to_string(width_) + ":" + std::to_string(height_);
}

}  // namespace recorder
