// CameraSystem: the machine's cameras and the way into them: the default
// camera, opening it as a session input, new sessions, and the camera and
// microphone authorisation. Backends: linux/ (V4L2), sim/ (synthetic cameras).
//
// Threading: any thread. The system outlives the sessions and inputs it made.
#pragma once

#include <memory>

#include "core/expected.h"
#include "platform/camera/authorization.h"
#include "platform/camera/camera_error.h"
#include "platform/camera/capture_device.h"
#include "platform/camera/capture_session.h"

namespace camera {

class CameraSystem {
 public:
  virtual ~CameraSystem() = default;

  // Empty when the machine has no camera.
  virtual std::shared_ptr<CaptureDevice> defaultVideoDevice() = 0;
  virtual core::Expected<std::shared_ptr<DeviceInput>, CameraError> makeDeviceInput(
      const std::shared_ptr<CaptureDevice>& device) = 0;
  virtual std::unique_ptr<CaptureSession> makeSession() = 0;
  virtual Authorization& authorization() = 0;
};

}  // namespace camera
