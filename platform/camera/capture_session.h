// CaptureSession: runs one camera input into one video data output, which
// hands each converted frame to its handler on a serial queue.
//
// Threading: configure (preset, inputs, outputs, handlers) before
// startRunning, from one thread at a time. startRunning blocks until the
// device streams or the start has failed; a failure is reported through a
// notification handler and leaves isRunning() false. stopRunning blocks until
// the session's thread has ended and its device is closed; after it returns
// no frame handler starts again. isRunning() may be read from any thread.
// The notification handlers run on the thread that notices: the session's
// own, or startRunning's caller. Warning: they must not stop or destroy the
// session (post that elsewhere). The output's queue must outlive the session.
// Destroying the session stops it.
#pragma once

#include <functional>
#include <memory>

#include "core/serial_queue.h"
#include "platform/camera/camera_error.h"
#include "platform/camera/camera_frame.h"
#include "platform/camera/capture_device.h"

namespace camera {

// Medium: 640 x 480, or the size the device offers nearest to it.
enum class SessionPreset { medium };

struct VideoDataOutput {
  // A frame that arrives while the previous one still waits on the queue is
  // dropped, not queued behind it.
  bool alwaysDiscardsLateVideoFrames = true;
  core::SerialQueue* queue = nullptr;       // where `frames` runs
  std::function<void(CameraFrame)> frames;  // the sample buffer delegate
};

class CaptureSession {
 public:
  virtual ~CaptureSession() = default;

  virtual void setSessionPreset(SessionPreset preset) = 0;
  // One input and one output per session; an output needs a queue and a handler.
  virtual bool canAddInput(const DeviceInput& input) const = 0;
  virtual void addInput(std::shared_ptr<DeviceInput> input) = 0;
  virtual bool canAddOutput(const VideoDataOutput& output) const = 0;
  virtual void addOutput(VideoDataOutput output) = 0;

  virtual void startRunning() = 0;
  virtual void stopRunning() = 0;
  virtual bool isRunning() const = 0;

  // The input's device went away (the session stops running first).
  virtual void setDeviceDisconnectedHandler(std::function<void()> handler) = 0;
  // Starting or streaming failed for another reason (the session stops running first).
  virtual void setRuntimeErrorHandler(std::function<void(CameraError)> handler) = 0;
};

}  // namespace camera
