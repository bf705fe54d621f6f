// flash_and_click: on the X server DISPLAY names and the PulseAudio server
// PULSE_SERVER names, plays a click into the default sink and flashes a
// window that covers the display white at the moment that click is heard,
// once a second, for the given number of times. The recording benchmark
// records both and measures how far apart they land in the walkthrough.
// Prints one line per flash, "click <ns> flash <ns>": when the click's first
// sample is heard and when the server had the white picture, both on
// CLOCK_MONOTONIC, the clock recordings are stamped on.
// Usage: flash_and_click <count> <width>x<height>
#include <pulse/simple.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_window_process.h"

namespace {

int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const int count = std::atoi(argv[1]);
  const std::string size = argv[2];
  const char* display = std::getenv("DISPLAY");
  if (!display) return 64;
  auto window = testbed::TestWindowProcess::start(
      display, {"--color", "000000", "--geometry", size + "+0+0", "--flash-ms", "150"});
  if (!window) return 70;

  const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = 48000 * 4 / 50;  // 20 ms: the click is heard soon after it is written
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  int error = 0;
  pa_simple* player = pa_simple_new(std::getenv("PULSE_SERVER"), "flash_and_click", PA_STREAM_PLAYBACK,
                                    nullptr, "click", &spec, nullptr, &attributes, &error);
  if (!player) return 70;

  constexpr int chunkFrames = 480;  // 10 ms
  std::vector<int16_t> silence(chunkFrames * 2, 0), click(chunkFrames * 2);
  for (int i = 0; i < chunkFrames; ++i) click[2 * i] = click[2 * i + 1] = (i / 24) % 2 ? 20000 : -20000;
  int flashes = 0;
  for (int chunk = 0; flashes < count; ++chunk) {
    const bool now = chunk > 0 && chunk % 100 == 0;  // once a second
    const auto& data = now ? click : silence;
    if (pa_simple_write(player, data.data(), data.size() * sizeof(int16_t), &error) < 0) return 70;
    if (!now) continue;
    // The chunk just written is the last one queued: its first sample is heard
    // one chunk before the queue's end.
    const pa_usec_t latency = pa_simple_get_latency(player, &error);
    const auto heard = std::chrono::microseconds(latency > 10000 ? latency - 10000 : 0);
    const int64_t clickNanoseconds = monotonicNanoseconds() + heard.count() * 1000;
    std::this_thread::sleep_for(heard);
    const std::string flashed = (*window)->command("flash");
    if (flashed.rfind("flashed ", 0) != 0) return 70;
    std::printf("click %lld flash %s\n", static_cast<long long>(clickNanoseconds), flashed.c_str() + 8);
    std::fflush(stdout);
    ++flashes;
  }
  pa_simple_drain(player, &error);
  pa_simple_free(player);
  // The window goes with this program: the last flash stays up for its full
  // length, or no recording could see it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return 0;
}
