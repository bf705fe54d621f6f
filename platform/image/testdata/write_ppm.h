// Writes a picture as a binary PPM file (opaque RGB), the plain format the demo
// and the fixture programs hand to ffmpeg to make a PNG of.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/image/pixel_buffer.h"

namespace image::testdata {

inline bool writePpm(const std::string& path, const PixelBuffer& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", b.width(), b.height());
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      const std::uint8_t* p = b.row(y) + x * 4;
      const std::uint8_t rgb[3] = {p[2], p[1], p[0]};
      std::fwrite(rgb, 1, 3, f);
    }
  }
  return std::fclose(f) == 0;
}

}  // namespace image::testdata
