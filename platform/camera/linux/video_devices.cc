#include "platform/camera/linux/video_devices.h"

namespace camera::linux_camera {

std::shared_ptr<VideoDevices> systemVideoDevices() { return nullptr; }

}  // namespace camera::linux_camera
