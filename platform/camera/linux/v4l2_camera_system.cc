#include "platform/camera/linux/v4l2_camera_system.h"

namespace camera::linux_camera {

V4l2CameraSystem::V4l2CameraSystem(std::shared_ptr<VideoDevices> devices) : devices_(std::move(devices)) {}

std::shared_ptr<CaptureDevice> V4l2CameraSystem::defaultVideoDevice() { return nullptr; }

core::Expected<std::shared_ptr<DeviceInput>, CameraError> V4l2CameraSystem::makeDeviceInput(
    const std::shared_ptr<CaptureDevice>&) {
  return core::unexpected(CameraError{CameraError::Kind::unavailable, "not built yet"});
}

std::unique_ptr<CaptureSession> V4l2CameraSystem::makeSession() { return nullptr; }

}  // namespace camera::linux_camera
