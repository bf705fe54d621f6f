// SessionBase: what every backend's capture session does alike: it keeps one
// input of the backend's own kind and one output, the notification handlers
// and the running flag, and hands frames to the output's queue, dropping a
// frame that would wait behind another when the output asks for that. A
// backend adds accepts() and the start and stop of its own capture.
//
// Threading: as CaptureSession. deliver(), wantsFrame() and the notices may
// be called from the backend's capture thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/camera/capture_session.h"

namespace camera {

class SessionBase : public CaptureSession {
 public:
  void setSessionPreset(SessionPreset) override {}  // medium is the one preset
  bool canAddInput(const DeviceInput& input) const override;
  void addInput(std::shared_ptr<DeviceInput> input) override;
  bool canAddOutput(const VideoDataOutput& output) const override;
  void addOutput(VideoDataOutput output) override;
  bool isRunning() const override { return running_; }
  void setDeviceDisconnectedHandler(std::function<void()> handler) override;
  void setRuntimeErrorHandler(std::function<void(CameraError)> handler) override;

 protected:
  // Whether `input` was made by this session's backend.
  virtual bool accepts(const DeviceInput& input) const = 0;
  const std::shared_ptr<DeviceInput>& input() const { return input_; }

  // A run begins: the session runs, and frames reach the output until
  // endDelivery, which also ends the running. No frame posted before
  // endDelivery reaches the handler after it.
  void beginDelivery();
  void endDelivery();
  // False while a frame still waits on the queue and late frames are
  // dropped: the backend may skip making the next one.
  bool wantsFrame() const;
  // Without an output the frame goes nowhere.
  void deliver(CameraFrame frame);
  // The session stops running, then the handler runs on the calling thread.
  void notifyDisconnected();
  void notifyError(CameraError error);

 private:
  // Shared with the items posted to the output's queue, which may run after
  // the session is gone: they check `stopped` when they run.
  struct Delivery {
    std::function<void(CameraFrame)> frames;
    std::atomic<bool> stopped{false};
    std::atomic<int> waiting{0};  // frames posted and not yet run
  };

  std::shared_ptr<DeviceInput> input_;
  bool hasOutput_ = false;
  VideoDataOutput output_;
  std::shared_ptr<Delivery> delivery_;
  std::atomic<bool> running_{false};

  std::mutex mutex_;  // guards the handlers, which the capture thread reads
  std::function<void()> disconnected_;
  std::function<void(CameraError)> runtimeError_;
};

}  // namespace camera
