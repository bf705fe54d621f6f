// record_walkthrough: records the first display of the X server DISPLAY names,
// with its sound from the PulseAudio server PULSE_SERVER names (or the
// default), through Recorder, and finishes it into a walkthrough; the camera
// is the synthetic one. Optionally runs a LivePicture first and keeps its
// last image. Prints nothing when all goes well (a test checks that); a
// failure is one line on standard error and status 1.
// Usage: record_walkthrough <output> <seconds> [--no-microphone] [--no-camera]
//          [--format W:H] [--live <image.ppm>] [--live-seconds S] [--report]
// With --live-seconds only the live preview runs, for that long. --report
// prints the process's CPU seconds over the recording (or the preview) itself,
// without the start and the export, and the host time of its first preview
// (which follows the first frame's tick by that frame's rendering), where the
// walkthrough's time line begins, for the benchmarks.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/monotonic_clock.h"
#include "platform/audio/linux/pulse_audio_source.h"
#include "platform/camera/sim/sim_camera_system.h"
#include "platform/capture/linux/x11_screen_capture.h"
#include "platform/image/testdata/write_ppm.h"
#include "platform/volume/linux/statvfs_capacity.h"
#include "recorder/engine/live_picture.h"
#include "recorder/engine/recorder.h"

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int failed(const std::string& what) {
  std::fprintf(stderr, "record_walkthrough: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: record_walkthrough <output> <seconds> [options]\n");
    return 64;
  }
  const std::string output = argv[1];
  const double seconds = std::atof(argv[2]);
  bool microphone = true, withCamera = true;
  std::optional<recorder::VideoFormat> format;
  std::string liveImage;
  double liveSeconds = 0;
  bool report = false;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--no-microphone") {
      microphone = false;
    } else if (option == "--no-camera") {
      withCamera = false;
    } else if (option == "--format" && i + 1 < argc) {
      format = recorder::VideoFormat::fromText(argv[++i]);
      if (!format) return failed("bad format");
    } else if (option == "--live" && i + 1 < argc) {
      liveImage = argv[++i];
    } else if (option == "--live-seconds" && i + 1 < argc) {
      liveSeconds = std::atof(argv[++i]);
    } else if (option == "--report") {
      report = true;
    } else {
      return failed("unknown option " + option);
    }
  }

  const char* pulseServer = std::getenv("PULSE_SERVER");
  auto sound = std::make_shared<audio::linux_audio::PulseAudioSource>(pulseServer ? pulseServer : "");
  capture::linux_capture::X11ScreenCapture screens(std::nullopt, sound);
  camera::sim::CameraScript script;
  script.cameras.push_back(camera::sim::SyntheticCamera{});
  camera::sim::SimCameraSystem cameras(script);
  volume::StatvfsCapacity volume;
  core::MonotonicClock clock;

  auto content = core::runBlocking(screens.shareableContent(true, true));
  if (!content || content->displays.empty()) return failed("no display to record");
  const capture::ContentFilter filter = capture::ContentFilter::display(content->displays[0], {}, {});

  if (!liveImage.empty() || liveSeconds > 0) {
    auto live = recorder::LivePicture::make({screens, cameras}, filter, format,
                                            recorder::CameraShape::circle, {});
    std::mutex mutex;
    std::shared_ptr<const image::PixelBuffer> last;
    live->picture = [&](std::shared_ptr<const image::PixelBuffer> image) {
      std::lock_guard lock(mutex);
      last = std::move(image);
    };
    live->setCamera(withCamera);
    if (auto started = core::runBlocking(live->start(filter)); !started) {
      return failed("the live preview did not start: " + std::to_string(started.error().code));
    }
    const double before = cpuSeconds();
    const double shown = liveSeconds > 0 ? liveSeconds : 1.5;
    std::this_thread::sleep_for(std::chrono::duration<double>(shown));
    if (report) std::printf("live_cpu_seconds_per_second=%.3f\n", (cpuSeconds() - before) / shown);
    core::runBlocking(live->stop());
    std::lock_guard lock(mutex);
    if (!liveImage.empty() && (!last || !image::testdata::writePpm(liveImage, *last))) {
      return failed("no live preview image");
    }
    if (liveSeconds > 0) return 0;
  }

  std::atomic<int64_t> firstPreview{0};  // outlives the recording, which calls into it
  auto recording = recorder::Recorder::make({screens, cameras, volume, clock}, output, microphone,
                                            recorder::CameraShape::circle, {}, format);
  recording->preview = [&](std::shared_ptr<const image::PixelBuffer>) {
    int64_t none = 0;
    firstPreview.compare_exchange_strong(none, core::hostTimeNanoseconds());
  };
  if (auto started = core::runBlocking(recording->start(filter, withCamera)); !started) {
    core::runBlocking(recording->discard());
    return failed("the recording did not start: " + started.error().problem(true).words("Quorvel", false));
  }
  const double before = cpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  if (report) {
    std::printf("cpu_seconds_per_second=%.3f\n", (cpuSeconds() - before) / seconds);
    std::printf("first_preview_host_ns=%lld\n", static_cast<long long>(firstPreview.load()));
  }
  if (auto finished = core::runBlocking(recording->finish()); !finished) {
    return failed("the recording was not saved: " + finished.error().problem(true).words("Quorvel", false));
  }
  return 0;
}
