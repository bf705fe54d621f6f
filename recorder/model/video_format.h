// VideoFormat: the output shape the user asked for, a width and a height that are
// either a ratio (16:9) or an exact size (1920:1080); only the ratio reaches the
// movie. Every value that exists is valid: both sides in 1...largest and neither
// more than widest times the other. A plain value, safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/geometry/rect.h"

namespace recorder {

class VideoFormat {
 public:
  static constexpr std::int64_t largest = 10000;
  static constexpr std::int64_t widest = 3;

  // Absent when a side is outside 1...largest or one side is more than widest
  // times the other (3:1 and 1:3 are accepted).
  static std::optional<VideoFormat> make(std::int64_t width, std::int64_t height);
  // The text form "width:height", each side in the strict form of number().
  static std::optional<VideoFormat> fromText(std::string_view text);
  // One side: 1 to 5 ASCII digits, the first not "0". Absent otherwise.
  static std::optional<std::int64_t> number(std::string_view text);

  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  // The canvas size in pixels: short side 1080 unless that would make the long
  // side exceed 1920, both sides even.
  geometry::Size pixels() const;
  // The text form that fromText reads.
  std::string text() const;

  friend bool operator==(const VideoFormat&, const VideoFormat&) = default;

 private:
  VideoFormat(std::int64_t width, std::int64_t height) : width_(width), height_(height) {}

  std::int64_t width_;
  std::int64_t height_;
};

}  // namespace recorder
