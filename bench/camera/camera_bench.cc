// The per-frame work of the camera backends at the medium preset (640 x 480),
// which runs on a session's capture thread 30 times a second: converting a
// YUYV picture, decoding an MJPEG one, and drawing the synthetic pattern.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/camera/linux/frame_conversion.h"
#include "platform/camera/sim/test_pattern.h"
#include "platform/camera/testdata/mjpeg_picture.h"

namespace {

constexpr int width = 640;
constexpr int height = 480;

// The synthetic pattern as a YUYV camera would send it, in grey: only the
// luma varies, which is all the conversions' cost depends on.
std::vector<uint8_t> yuyvPattern() {
  auto pattern = camera::sim::drawTestPattern(width, height, 0);
  std::vector<uint8_t> bytes;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; x += 2) {
      bytes.insert(bytes.end(), {pattern->row(y)[4 * x + 1], 128, pattern->row(y)[4 * x + 5], 128});
    }
  }
  return bytes;
}

std::vector<uint8_t> mjpegPattern() {
  const auto yuyv = yuyvPattern();
  std::vector<uint8_t> luma;
  for (size_t i = 0; i < yuyv.size(); i += 2) luma.push_back(yuyv[i]);
  return camera::encodeMjpeg(width, height, luma, 128, 128);
}

void yuyvToBgra(benchmark::State& state) {
  const auto source = yuyvPattern();
  auto target = image::PixelBuffer::make(width, height);
  for (auto _ : state) {
    benchmark::DoNotOptimize(camera::linux_camera::convertYuyv(source, width * 2, *target));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(yuyvToBgra)->Unit(benchmark::kMillisecond);

void mjpegToBgra(benchmark::State& state) {
  const auto source = mjpegPattern();
  auto target = image::PixelBuffer::make(width, height);
  camera::linux_camera::MjpegDecoder decoder;
  for (auto _ : state) benchmark::DoNotOptimize(decoder.decode(source, *target));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(mjpegToBgra)->Unit(benchmark::kMillisecond);

void syntheticPattern(benchmark::State& state) {
  int64_t frame = 0;
  for (auto _ : state) benchmark::DoNotOptimize(camera::sim::drawTestPattern(width, height, frame++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(syntheticPattern)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
