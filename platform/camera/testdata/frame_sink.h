// FrameSink: what one capture session delivered (its frames, an unplug, a
// runtime error), gathered from the output's queue and the notifying thread,
// with a wait for a condition on it. startDefaultSession wires a session of a
// system's default camera to a sink and starts it. For tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/serial_queue.h"
#include "platform/camera/camera_system.h"

namespace camera {

struct FrameSink {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CameraFrame> frames;
  bool disconnected = false;
  std::optional<CameraError> error;

  // Waits, generously, until `condition` holds with the mutex held.
  template <class Condition>
  bool waitFor(Condition condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return condition(); });
  }
  size_t frameCount() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
};

// Null when the system has no camera or the session refuses it.
std::unique_ptr<CaptureSession> startDefaultSession(CameraSystem& system, core::SerialQueue& queue,
                                                    FrameSink& sink, bool discardsLate = true);

}  // namespace camera
