// start_on_small_volume: mounts an empty tmpfs of the given size in a private
// mount namespace (root only) and starts a recording into it on the simulated
// screen, with the real statvfs room check; then discards it. Exits 0 when
// the start succeeded, 3 when it was refused for room before the working
// movie existed, 4 when refused for room after it was created, 5 for any other
// failure, 10 and up when the volume could not be set up.
// Usage: start_on_small_volume <bytes>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/monotonic_clock.h"
#include "platform/camera/sim/sim_camera_system.h"
#include "platform/capture/sim/screen_capture_sim.h"
#include "platform/volume/linux/statvfs_capacity.h"
#include "recorder/engine/recorder.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  if (unshare(CLONE_NEWNS) != 0) return 10;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
  char folder[] = "/tmp/start_on_small_volume_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 12;
  const std::string options = std::string("size=") + argv[1];
  if (mount("tmpfs", folder, "tmpfs", 0, options.c_str()) != 0) {
    rmdir(folder);
    return 13;
  }

  int status = 5;
  {
    capture::sim::ScreenCaptureSim screens;
    camera::sim::SimCameraSystem cameras({});
    volume::StatvfsCapacity volume;
    core::MonotonicClock clock;
    const std::string output = std::string(folder) + "/walkthrough.mp4";
    auto recording = recorder::Recorder::make({screens, cameras, volume, clock}, output, false,
                                              recorder::CameraShape::circle, {}, std::nullopt);
    capture::Display display;
    display.frame = geometry::Rect(0, 0, 64, 48);
    auto started = core::runBlocking(
        recording->start(capture::ContentFilter::display(display, {}, {}), false));
    const bool movie = std::filesystem::exists(std::string(folder) + "/tracks.mov");
    if (started) {
      status = 0;
    } else if (started.error().capture == recorder::CaptureError::room) {
      status = movie ? 4 : 3;
    }
    core::runBlocking(recording->discard());
  }
  umount(folder);
  rmdir(folder);
  return status;
}
