// The per-frame work of the camera backends at the medium preset (640 x 480),
// which runs on a session's capture thread 30 times a second: converting a
// YUYV picture, decoding an MJPEG one, and drawing the synthetic pattern.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/camera/linux/frame_conversion.h"
#include "platform/camera/sim/test_pattern.h"
#include "platform/media/linux/ffmpeg_util.h"

namespace {

constexpr int width = 640;
constexpr int height = 480;

// The synthetic pattern as the camera would send it in `format`'s planes:
// only the luma varies, which is all these conversions care about.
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
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  media::ffmpeg::CodecPtr context(avcodec_alloc_context3(codec));
  context->width = width;
  context->height = height;
  context->pix_fmt = AV_PIX_FMT_YUVJ422P;
  context->time_base = {1, 30};
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return {};
  auto frame = media::ffmpeg::makeFrame();
  frame->width = width;
  frame->height = height;
  frame->format = AV_PIX_FMT_YUVJ422P;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = yuyv[(y * width + x) * 2];
    std::memset(frame->data[1] + y * frame->linesize[1], 128, width / 2);
    std::memset(frame->data[2] + y * frame->linesize[2], 128, width / 2);
  }
  auto packet = media::ffmpeg::makePacket();
  if (avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_receive_packet(context.get(), packet.get()) < 0) {
    return {};
  }
  return {packet->data, packet->data + packet->size};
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
