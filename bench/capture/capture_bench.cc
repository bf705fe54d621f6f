// Screen capture on a private Xvfb at 1920 x 1080 while a full-screen window
// repaints every 33 ms: CPU per second of capture in this process (grab, scale,
// deliver) and in the X server (its copies into shared memory), and the
// complete frames delivered per second, for the recorder's stream (30 frames
// a second at full size), the same display composed without another
// application's window, the live preview's (15 a second at 960 x 540) and a
// window's own contents.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/serial_queue.h"
#include "core/task.h"
#include "platform/capture/linux/x11_screen_capture.h"
#include "testing/test_window_process.h"
#include "testing/xvfb_server.h"

namespace {

using namespace capture;

constexpr auto captureTime = std::chrono::seconds(5);

class Counter : public StreamOutput {
 public:
  void didOutputSampleBuffer(const StreamSample& sample, StreamOutputType) override {
    if (sample.frameStatus() == FrameStatus::complete) ++complete;
  }
  std::atomic<int> complete{0};
};

double processSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double childSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  unsigned long long user = 0, system = 0;
  // Fields 14 and 15 are user and system time in clock ticks; the name (field 2)
  // of Xvfb has no spaces.
  for (int i = 1; i <= 15 && stat >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

enum class Source { display, displayWithout, window };

void BM_Capture(benchmark::State& state, Source source, int width, int height, int framesPerSecond) {
  auto server = testbed::XvfbServer::start({.width = 1920, .height = 1080});
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  auto painter = testbed::TestWindowProcess::start((*server)->display(), {"--animate", "--geometry", "1920x1080+0+0"});
  if (!painter) {
    state.SkipWithError(painter.error().c_str());
    return;
  }
  // A window of another application, left out of the picture in displayWithout.
  auto other = testbed::TestWindowProcess::start((*server)->display(), {"--geometry", "400x300+100+100"});
  if (!other) {
    state.SkipWithError(other.error().c_str());
    return;
  }
  linux_capture::X11ScreenCapture platform((*server)->display());
  auto content = core::runBlocking(platform.shareableContent(true, true));
  if (!content || content->displays.empty() || content->windows.empty()) {
    state.SkipWithError("nothing to capture");
    return;
  }
  const Window* painted = nullptr;
  const Window* left = nullptr;
  for (const Window& window : content->windows) {
    if (window.windowID == (*painter)->window()) painted = &window;
    if (window.windowID == (*other)->window()) left = &window;
  }
  if (!painted || !left || !left->owningApplication) {
    state.SkipWithError("the test windows are not listed");
    return;
  }
  ContentFilter filter = source == Source::window ? ContentFilter::desktopIndependentWindow(*painted)
                         : source == Source::display
                             ? ContentFilter::display(content->displays[0], {}, {})
                             : ContentFilter::display(content->displays[0], {*left->owningApplication}, {});
  StreamConfiguration configuration;
  configuration.width = width;
  configuration.height = height;
  configuration.minimumFrameInterval = {1, framesPerSecond};
  configuration.showsCursor = true;
  core::SerialQueue queue("bench.capture.samples");
  for (auto _ : state) {
    auto counter = std::make_shared<Counter>();
    auto stream = platform.makeStream(filter, configuration, {});
    (void)stream->addStreamOutput(counter, StreamOutputType::screen, queue);
    double ours = processSeconds(), theirs = childSeconds((*server)->pid());
    auto began = std::chrono::steady_clock::now();
    if (!core::runBlocking(stream->startCapture())) {
      state.SkipWithError("the stream did not start");
      return;
    }
    std::this_thread::sleep_for(captureTime);
    (void)core::runBlocking(stream->stopCapture());
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.counters["cpu_per_s"] = (processSeconds() - ours) / elapsed;
    state.counters["server_cpu_per_s"] = (childSeconds((*server)->pid()) - theirs) / elapsed;
    state.counters["frames_per_s"] = counter->complete / elapsed;
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Capture, display_1920x1080_30fps, Source::display, 1920, 1080, 30)
    ->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Capture, display_without_an_application_1920x1080_30fps, Source::displayWithout, 1920, 1080, 30)
    ->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Capture, display_960x540_15fps, Source::display, 960, 540, 15)
    ->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Capture, window_1920x1080_30fps, Source::window, 1920, 1080, 30)
    ->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
