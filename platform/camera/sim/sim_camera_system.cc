/*
 * Offers scripted cameras as devices, wraps them as inputs and makes sessions that draw the
 * pictures on a thread of their own. Starting a session clears the stop flag, begins delivery and
 * launches the thread, which waits until each frame is due, draws it and hands it to the base
 * class. Stopping ends delivery, sets the flag under the mutex, wakes the thread and joins it.
 * Devices are built once and shared, while each request for a session makes a new one.
 */
#include "platform/camera/sim/sim_camera_system.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/clock.h"
#include "platform/camera/session_base.h"
#include "platform/camera/sim/test_pattern.h"

namespace camera::sim {

namespace {

class SimDevice final : public CaptureDevice {
 public:
  explicit SimDevice(SyntheticCamera camera) : camera_(std::move(camera)) {}
  const std::string& uniqueID() const override { return camera_.uniqueID; }
  const std::string& localizedName() const override { return camera_.localizedName; }
  const SyntheticCamera& camera() const { return camera_; }

 private:
  SyntheticCamera camera_;
};

class SimInput final : public DeviceInput {
 public:
  explicit SimInput(std::shared_ptr<CaptureDevice> device) : device_(std::move(device)) {}
  const std::shared_ptr<CaptureDevice>& device() const override { return device_; }

 private:
  std::shared_ptr<CaptureDevice> device_;
};

class SimSession final : public SessionBase {
 public:
  // Stops here because draw uses the mutex, the condition variable and this, which must outlive
  // the thread.
  ~SimSession() override { stopRunning(); }

  void startRunning() override {
    if (isRunning()) return;
    if (!input()) {
      notifyError(CameraError{CameraError::Kind::failed, "the session has no input"});
      return;
    }
    // A thread that returned after a disconnect is still joinable, and assigning a new std::thread
    // over a joinable one terminates the program.
    joinThread();
    {
      std::lock_guard lock(mutex_);
      stopping_ = false;
    }
    beginDelivery();
    // The cast relies on accepts admitting only SimInput, which makeDeviceInput builds around a
    // SimDevice.
    const auto& camera = static_cast<const SimDevice&>(*input()->device()).camera();
    if (camera.behaviour == SyntheticBehaviour::neverDelivers) return;
    thread_ = std::thread([this, camera] { draw(camera); });
  }

  void stopRunning() override {
    endDelivery();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    joinThread();
  }

 private:
  bool accepts(const DeviceInput& input) const override { return dynamic_cast<const SimInput*>(&input) != nullptr; }

  void joinThread() {
    // A stop called on the drawing thread itself must not join, since a thread cannot wait for its
    // own end.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  void draw(SyntheticCamera camera) {
    using namespace std::chrono;
    const auto interval = nanoseconds(1'000'000'000 / syntheticFramesPerSecond);
    const auto start = steady_clock::now();
    for (int64_t frame = 0;; ++frame) {
      // Tested before the wait: with framesBeforeDisconnect 3, frames 0, 1 and 2 are drawn and the
      // disconnect follows at once when frame reaches 3.
      if (camera.behaviour == SyntheticBehaviour::disconnects && frame >= camera.framesBeforeDisconnect) {
        notifyDisconnected();
        return;
      }
      {
        std::unique_lock lock(mutex_);
        // Deadlines count from start rather than from the previous frame, so drawing time does not
        // add up as drift. Frame 0 is due after 33,333,333 ns and frame 29 after about one second.
        if (wake_.wait_until(lock, start + interval * (frame + 1), [this] { return stopping_; })) return;
      }
      drawAndDeliver(frame);
    }
  }

  void drawAndDeliver(int64_t frame) {
    if (!wantsFrame()) return;
    auto pixels = drawTestPattern(syntheticWidth, syntheticHeight, frame);
    if (pixels) deliver(CameraFrame{std::move(pixels), core::hostTimeNanoseconds()});
  }

  // Guards stopping_, which wakes the drawing thread.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

SimCameraSystem::SimCameraSystem(CameraScript script)
    : SimCameraSystem(std::move(script.cameras),
                      std::make_shared<ScriptedAuthorizations>(script.video, script.audio)) {}

SimCameraSystem::SimCameraSystem(std::vector<SyntheticCamera> cameras, std::shared_ptr<Authorization> authorization)
    : authorization_(std::move(authorization)) {
  for (auto& camera : cameras) devices_.push_back(std::make_shared<SimDevice>(std::move(camera)));
}

std::shared_ptr<CaptureDevice> SimCameraSystem::defaultVideoDevice() {
  return devices_.empty() ? nullptr : devices_.front();
}

core::Expected<std::shared_ptr<DeviceInput>, CameraError> SimCameraSystem::makeDeviceInput(
    const std::shared_ptr<CaptureDevice>& device) {
  if (!device || !dynamic_cast<const SimDevice*>(device.get())) {
    return core::unexpected(CameraError{CameraError::Kind::unavailable, "not a synthetic camera"});
  }
  return std::shared_ptr<DeviceInput>(std::make_shared<SimInput>(device));
}

std::unique_ptr<CaptureSession> SimCameraSystem::makeSession() { return std::make_unique<SimSession>(); }

}  // namespace camera::sim
