// The recorder's per-tick frame on one core: place the screen frame, draw the
// camera bubble over it and render into a pooled buffer; the preview downscale;
// and a plain copy of one frame, the memory-bandwidth floor the others are
// measured against (bench/compare-image prints the ratios).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "platform/image/context.h"
#include "platform/image/pixel_buffer_pool.h"
#include "recorder/model/camera_shape.h"
#include "recorder/model/picture_layout.h"

namespace {

using geometry::Rect;
using geometry::Size;

// A frame with some structure, so that nothing can shortcut a uniform picture.
std::shared_ptr<image::PixelBuffer> frame(int w, int h) {
  auto b = image::PixelBuffer::make(w, h);
  if (!b) std::abort();
  b->setOpaque(true);  // as screen and camera frames are
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(b->row(y));
    for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | static_cast<std::uint32_t>(x * 7 ^ y * 13);
  }
  return std::make_shared<image::PixelBuffer>(std::move(*b));
}

struct Tick {
  recorder::PictureLayout layout;
  image::Image picture;

  Tick(int captureW, int captureH, std::optional<recorder::VideoFormat> format,
       recorder::CameraShape shape)
      : layout(Size{double(captureW), double(captureH)}, 1, format) {
    const image::Image desktop = image::Image::fromBuffer(frame(captureW, captureH));
    const image::Image face = image::Image::fromBuffer(frame(1280, 720));
    picture = shape.composite(face, layout.place(desktop), layout.canvas(), {});
  }
};

void renderTick(benchmark::State& state, const Tick& tick) {
  const Rect canvas = tick.layout.canvas();
  auto pool = image::PixelBufferPool::make(int(canvas.width()), int(canvas.height()));
  if (!pool) std::abort();
  const image::Context context({.cacheIntermediates = false});
  for (auto _ : state) {
    auto buffer = (*pool)->create();
    if (!buffer || !context.render(tick.picture, **buffer, canvas)) {
      state.SkipWithError("render failed");
      break;
    }
    benchmark::DoNotOptimize((*buffer)->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(canvas.width() * canvas.height() * 4));
}

void BM_CopyFloor(benchmark::State& state) {
  const auto from = frame(1920, 1080);
  auto to = image::PixelBuffer::make(1920, 1080);
  const std::size_t bytes = from->bytesPerRow() * 1080;
  for (auto _ : state) {
    std::memcpy(to->data(), from->data(), bytes);
    benchmark::DoNotOptimize(to->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}
BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMicrosecond);

// (a) 1920 x 1080 capture, canvas of its own size, circle bubble at the default place.
void BM_FrameA_NativeCircle(benchmark::State& state) {
  renderTick(state, Tick(1920, 1080, std::nullopt, recorder::CameraShape::circle));
}
BENCHMARK(BM_FrameA_NativeCircle)->Unit(benchmark::kMicrosecond);

// (b) 2000 x 1400 capture fitted onto 9:16 (1080 x 1920), portrait bubble.
void BM_FrameB_FittedPortrait(benchmark::State& state) {
  renderTick(state, Tick(2000, 1400, recorder::VideoFormat::fromText("9:16"),
                         recorder::CameraShape::portrait));
}
BENCHMARK(BM_FrameB_FittedPortrait)->Unit(benchmark::kMicrosecond);

// (c) the preview of (a): at most 540 pixels on the longer side.
void BM_PreviewC(benchmark::State& state) {
  const Tick tick(1920, 1080, std::nullopt, recorder::CameraShape::circle);
  const Rect bounds = tick.layout.canvas();
  const double s = std::min(540 / std::max(bounds.width(), bounds.height()), 1.0);
  const image::Context context({.cacheIntermediates = false});
  for (auto _ : state) {
    const image::Image small = tick.picture.transformed(geometry::AffineTransform::scale(s, s));
    auto picture = context.createImage(small, small.extent());
    if (!picture) {
      state.SkipWithError("preview failed");
      break;
    }
    benchmark::DoNotOptimize(picture->data());
  }
}
BENCHMARK(BM_PreviewC)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
