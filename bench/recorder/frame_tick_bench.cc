// The recorder's whole frame tick at 1080p on one core: place the screen frame,
// draw the camera bubble, render into a buffer of the adaptor's pool and append
// it to a live H.264 input (which converts and encodes it), as the tick does
// every 33 ms. Reports the median and the 99th percentile of single ticks.
// Two runs: ticks back to back, where the encoder's threads on the same core
// never catch up and every tick pays for a whole frame's encoding, and ticks
// every 33 ms as the recorder runs them, where the encoder works in between.
// Usage: frame_tick_bench [--benchmark flags]; pin it to one core (compare-recording does).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "platform/image/context.h"
#include "platform/media/asset_writer.h"
#include "platform/media/pixel_buffer_adaptor.h"
#include "recorder/model/camera_shape.h"
#include "recorder/model/picture_layout.h"

namespace {

// A desktop-like frame: flat areas with some structure, changing a little each
// tick as a screen with a moving element would.
std::shared_ptr<image::PixelBuffer> frame(int w, int h, int tick) {
  auto b = image::PixelBuffer::make(w, h);
  if (!b) std::abort();
  b->setOpaque(true);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(b->row(y));
    for (int x = 0; x < w; ++x) {
      const bool bar = x >= (tick * 8) % w && x < (tick * 8) % w + 120 && y > 400 && y < 520;
      row[x] = bar ? 0xFFFFFFFFu : 0xFF000000u | static_cast<std::uint32_t>((x / 64 * 37) ^ (y / 32 * 11)) * 0x010101u;
    }
  }
  return std::make_shared<image::PixelBuffer>(std::move(*b));
}

void BM_FrameTick1080p(benchmark::State& state, bool paced) {
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("frame_tick_bench_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(folder);
  auto writer = media::AssetWriter::create(folder + "/tracks.mov", media::FileType::quickTimeMovie);
  if (!writer) std::abort();
  (*writer)->movieFragmentInterval = media::Time{3000, 600};
  auto video = std::make_shared<media::AssetWriterInput>(
      media::MediaType::video, media::VideoEncodingSettings{.width = 1920, .height = 1080});
  video->setExpectsMediaDataInRealTime(true);
  media::PixelBufferAdaptor pixels(video, {.width = 1920, .height = 1080});
  (*writer)->add(video);
  if (!(*writer)->startWriting()) std::abort();
  (*writer)->startSession(media::Time{0, 30});

  const recorder::PictureLayout layout(geometry::Size{1920, 1080}, 1, std::nullopt);
  const recorder::CameraShape shape = recorder::CameraShape::circle;
  const image::Context context({.cacheIntermediates = false});
  std::vector<std::shared_ptr<image::PixelBuffer>> screens;
  for (int i = 0; i < 8; ++i) screens.push_back(frame(1920, 1080, i));
  const image::Image face = image::Image::fromBuffer(frame(640, 480, 3));

  std::vector<double> ticks, renders;
  int64_t index = 0;
  constexpr int64_t tickNanoseconds = 33'000'000;
  int64_t due = core::hostTimeNanoseconds();
  for (auto _ : state) {
    if (paced) {
      due += tickNanoseconds;
      const int64_t wait = due - core::hostTimeNanoseconds();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    }
    const int64_t start = core::hostTimeNanoseconds();
    image::Image picture = layout.place(image::Image::fromBuffer(screens[index % screens.size()]));
    picture = shape.composite(face, picture, layout.canvas(), {});
    auto buffer = pixels.pixelBufferPool()->create();
    if (!buffer || !context.render(picture, **buffer, layout.canvas())) {
      state.SkipWithError("render failed");
      break;
    }
    const int64_t rendered = core::hostTimeNanoseconds();
    if (!pixels.append(std::move(*buffer), media::Time{index, 30})) {
      state.SkipWithError("append failed");
      break;
    }
    renders.push_back((rendered - start) / 1e6);
    ++index;
    ticks.push_back((core::hostTimeNanoseconds() - start) / 1e6);
  }
  video->markAsFinished();
  (*writer)->finishWriting();
  std::filesystem::remove_all(folder);
  if (ticks.empty()) return;
  // The encoder's first frames touch its fresh memory (tens of MB of huge pages
  // at 1080p): those ticks count in p99_ms and are shown apart as well.
  constexpr size_t warmUpTicks = 10;
  const auto p99 = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 99 / 100)];
  };
  if (ticks.size() > warmUpTicks) {
    state.counters["first_ticks_max_ms"] = *std::max_element(ticks.begin(), ticks.begin() + warmUpTicks);
    state.counters["p99_after_first_ticks_ms"] = p99({ticks.begin() + warmUpTicks, ticks.end()});
  }
  state.counters["p99_ms"] = p99(ticks);
  std::sort(renders.begin(), renders.end());
  std::sort(ticks.begin(), ticks.end());
  state.counters["render_median_ms"] = renders[renders.size() / 2];
  state.counters["median_ms"] = ticks[ticks.size() / 2];
}
BENCHMARK_CAPTURE(BM_FrameTick1080p, back_to_back, false)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK_CAPTURE(BM_FrameTick1080p, every_33ms, true)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
