// CaptureDevice: one camera the machine offers, and DeviceInput: that camera
// found usable for a session when the input was made. Neither holds the device
// open; a session opens it while it runs. Both are shared (std::shared_ptr)
// and immutable after creation.
#pragma once

#include <memory>
#include <string>

namespace camera {

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  virtual const std::string& uniqueID() const = 0;
  virtual const std::string& localizedName() const = 0;
};

class DeviceInput {
 public:
  virtual ~DeviceInput() = default;
  virtual const std::shared_ptr<CaptureDevice>& device() const = 0;
};

}  // namespace camera
