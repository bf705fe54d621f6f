#include "platform/camera/sim/sim_camera_system.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/clock.h"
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

// Shared with the items posted to the output's queue, which may run after the
// session is gone: they check `stopped` when they run.
struct Delivery {
  std::function<void(CameraFrame)> frames;
  std::atomic<bool> stopped{false};
  std::atomic<int> waiting{0};  // frames posted and not yet run
};

class SimSession final : public CaptureSession {
 public:
  ~SimSession() override { stopRunning(); }

  void setSessionPreset(SessionPreset) override {}
  bool canAddInput(const DeviceInput& input) const override {
    return !input_ && dynamic_cast<const SimInput*>(&input) != nullptr;
  }
  void addInput(std::shared_ptr<DeviceInput> input) override {
    if (input && canAddInput(*input)) input_ = std::move(input);
  }
  bool canAddOutput(const VideoDataOutput& output) const override {
    return !hasOutput_ && output.queue != nullptr && output.frames;
  }
  void addOutput(VideoDataOutput output) override {
    if (!canAddOutput(output)) return;
    hasOutput_ = true;
    output_ = std::move(output);
  }

  void startRunning() override {
    if (running_) return;
    if (!input_) {
      fail(CameraError{CameraError::Kind::failed, "the session has no input"});
      return;
    }
    joinThread();
    {
      std::lock_guard lock(mutex_);
      stopping_ = false;
    }
    delivery_ = std::make_shared<Delivery>();
    delivery_->frames = output_.frames;
    running_ = true;
    const auto& camera = static_cast<const SimDevice&>(*input_->device()).camera();
    if (camera.behaviour == SyntheticBehaviour::neverDelivers) return;
    thread_ = std::thread([this, camera] { draw(camera); });
  }

  void stopRunning() override {
    if (delivery_) delivery_->stopped = true;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    joinThread();
    running_ = false;
  }

  bool isRunning() const override { return running_; }

  void setDeviceDisconnectedHandler(std::function<void()> handler) override {
    std::lock_guard lock(mutex_);
    disconnected_ = std::move(handler);
  }
  void setRuntimeErrorHandler(std::function<void(CameraError)> handler) override {
    std::lock_guard lock(mutex_);
    runtimeError_ = std::move(handler);
  }

 private:
  void joinThread() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  void fail(CameraError error) {
    running_ = false;
    std::function<void(CameraError)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = runtimeError_;
    }
    if (handler) handler(std::move(error));
  }

  void draw(SyntheticCamera camera) {
    using namespace std::chrono;
    const auto interval = nanoseconds(1'000'000'000 / syntheticFramesPerSecond);
    const auto start = steady_clock::now();
    for (int64_t frame = 0;; ++frame) {
      if (camera.behaviour == SyntheticBehaviour::disconnects && frame >= camera.framesBeforeDisconnect) {
        running_ = false;
        std::function<void()> handler;
        {
          std::lock_guard lock(mutex_);
          handler = disconnected_;
        }
        if (handler) handler();
        return;
      }
      {
        std::unique_lock lock(mutex_);
        if (wake_.wait_until(lock, start + interval * (frame + 1), [this] { return stopping_; })) return;
      }
      deliver(frame);
    }
  }

  void deliver(int64_t frame) {
    if (output_.alwaysDiscardsLateVideoFrames && delivery_->waiting.load() > 0) return;
    auto pixels = drawTestPattern(syntheticWidth, syntheticHeight, frame);
    if (!pixels) return;
    CameraFrame picture{std::move(pixels), core::hostTimeNanoseconds()};
    delivery_->waiting++;
    output_.queue->async([delivery = delivery_, picture = std::move(picture)]() mutable {
      delivery->waiting--;
      if (!delivery->stopped) delivery->frames(std::move(picture));
    });
  }

  std::shared_ptr<DeviceInput> input_;
  bool hasOutput_ = false;
  VideoDataOutput output_;
  std::shared_ptr<Delivery> delivery_;
  std::atomic<bool> running_{false};

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::function<void()> disconnected_;
  std::function<void(CameraError)> runtimeError_;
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
