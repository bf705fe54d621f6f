// Renders one recorder frame the way the frame tick does and writes it, with
// its preview, as binary PPM files: a synthetic screen of the given size laid
// out on an optional format, with a synthetic camera picture in the bubble.
// Usage: render_frame <out-prefix> <screen-width> <screen-height> <shape> [<w:h>]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/image/context.h"
#include "platform/image/pixel_buffer_pool.h"
#include "platform/image/testdata/write_ppm.h"
#include "recorder/model/camera_shape.h"
#include "recorder/model/picture_layout.h"

namespace {

std::shared_ptr<image::PixelBuffer> picture(int w, int h, bool camera) {
  auto b = image::PixelBuffer::make(w, h);
  if (!b) return nullptr;
  b->setOpaque(true);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = b->row(y);
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = row + x * 4;
      if (camera) {  // rings around the middle, so the crop of the bubble shows
        const double d = std::hypot(x - w / 2.0, y - h / 2.0);
        const bool ring = static_cast<int>(d / 24) % 2 == 0;
        p[0] = ring ? 40 : 200, p[1] = ring ? 160 : 90, p[2] = ring ? 230 : 40;
      } else {  // a gradient desktop with a grid every 100 pixels
        const bool grid = x % 100 < 2 || y % 100 < 2;
        p[0] = grid ? 255 : static_cast<std::uint8_t>(255 * x / w);
        p[1] = grid ? 255 : static_cast<std::uint8_t>(255 * y / h);
        p[2] = grid ? 255 : 96;
      }
      p[3] = 255;
    }
  }
  return std::make_shared<image::PixelBuffer>(std::move(*b));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: render_frame <out-prefix> <width> <height> <shape> [<w:h>]\n");
    return 64;
  }
  const std::string prefix = argv[1];
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  const auto shape = recorder::CameraShape::fromText(argv[4]);
  const auto format = argc == 6 ? recorder::VideoFormat::fromText(argv[5]) : std::nullopt;
  const auto screen = picture(width, height, false);
  if (!shape || (argc == 6 && !format) || !screen) {
    std::fprintf(stderr, "render_frame: bad size, shape or format\n");
    return 64;
  }
  const recorder::PictureLayout layout(geometry::Size{double(width), double(height)}, 1, format);
  const geometry::Rect bounds = layout.canvas();
  const image::Image frame = shape->composite(image::Image::fromBuffer(picture(1280, 720, true)),
                                              layout.place(image::Image::fromBuffer(screen)),
                                              bounds, recorder::CameraPlacement{});

  const image::Context context({.cacheIntermediates = false});
  auto pool = image::PixelBufferPool::make(int(bounds.width()), int(bounds.height()));
  if (!pool) return 1;
  auto buffer = (*pool)->create();
  if (!buffer || !context.render(frame, **buffer, bounds)) return 1;
  const double s = std::min(540 / std::max(bounds.width(), bounds.height()), 1.0);
  const image::Image small = frame.transformed(geometry::AffineTransform::scale(s, s));
  auto preview = context.createImage(small, small.extent());
  if (!preview) return 1;
  if (!image::testdata::writePpm(prefix + ".ppm", **buffer) ||
      !image::testdata::writePpm(prefix + "-preview.ppm", *preview)) {
    std::fprintf(stderr, "render_frame: cannot write %s\n", prefix.c_str());
    return 1;
  }
  std::printf("%dx%d frame, %dx%d preview\n", (*buffer)->width(), (*buffer)->height(),
              preview->width(), preview->height());
  return 0;
}
