// V4l2CameraSystem: the machine's cameras through Video4Linux2. The default
// camera is the first /dev/video* node that captures video by streaming.
// A session negotiates the preset's size (640 x 480 or the nearest the device
// offers) in YUYV or MJPEG, streams through mmap buffers on its own thread and
// converts each picture to BGRA. Authorisation has no counterpart on Linux:
// it is always granted.
//
// Threading: any thread. Holds its VideoDevices for its sessions.
#pragma once

#include <memory>

#include "platform/camera/camera_system.h"
#include "platform/camera/linux/video_devices.h"

namespace camera::linux_camera {

class V4l2CameraSystem final : public CameraSystem, private Authorization {
 public:
  explicit V4l2CameraSystem(std::shared_ptr<VideoDevices> devices = systemVideoDevices());

  std::shared_ptr<CaptureDevice> defaultVideoDevice() override;
  core::Expected<std::shared_ptr<DeviceInput>, CameraError> makeDeviceInput(
      const std::shared_ptr<CaptureDevice>& device) override;
  std::unique_ptr<CaptureSession> makeSession() override;
  Authorization& authorization() override { return *this; }

 private:
  AuthorizationStatus authorizationStatus(MediaKind) override {
    return AuthorizationStatus::authorized;
  }
  void requestAccess(MediaKind, std::function<void(bool granted)> done) override { done(true); }

  std::shared_ptr<VideoDevices> devices_;
};

}  // namespace camera::linux_camera
