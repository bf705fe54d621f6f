/*
 * Draws one frame of the moving pattern as a pure function of size and frame index, so equal
 * arguments give equal pictures. Each pixel takes the square's white or the colour of the shifted
 * bar beneath it.
 */
#include "platform/camera/sim/test_pattern.h"

#include <array>

namespace camera::sim {

std::shared_ptr<image::PixelBuffer> drawTestPattern(int width, int height, int64_t frameIndex) {
  auto made = image::PixelBuffer::make(width, height);
  if (!made) return nullptr;
  auto pixels = std::make_shared<image::PixelBuffer>(std::move(*made));
  // White, yellow, cyan, green, magenta, red, blue, black, as B, G, R.
  static constexpr std::array<std::array<uint8_t, 3>, 8> bars{{{255, 255, 255},
                                                                {0, 255, 255},
                                                                {255, 255, 0},
                                                                {0, 255, 0},
                                                                {255, 0, 255},
                                                                {0, 0, 255},
                                                                {255, 0, 0},
                                                                {0, 0, 0}}};
  // At least 1, because a width below 8 would otherwise cause a division by zero.
  const int barWidth = width / 8 > 0 ? width / 8 : 1;
  // At width 640 a bar is 80 pixels, so frame 15 shifts by 40 and frame 30 by 80.
  const int64_t shift = frameIndex * barWidth / 30;
  const int square = height / 6;
  // At 640 x 480 the square is 80 wide and moves 4 pixels a frame over a range of 560, returning
  // to the left edge at frame 140.
  const int squareX = static_cast<int>((frameIndex * 4) % (width > square ? width - square : 1));
  const int squareY = (height - square) / 2;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = pixels->row(y);
    for (int x = 0; x < width; ++x) {
      const bool inSquare = x >= squareX && x < squareX + square && y >= squareY && y < squareY + square;
      const auto& colour = inSquare ? bars[0] : bars[static_cast<size_t>(((x + shift) / barWidth) % 8)];
      row[4 * x] = colour[0];
      row[4 * x + 1] = colour[1];
      row[4 * x + 2] = colour[2];
      row[4 * x + 3] = 255;
    }
  }
  pixels->setOpaque(true);
  return pixels;
}

}  // namespace camera::sim
