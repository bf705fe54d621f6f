// SimCameraSystem: scripted cameras and authorisation for tests and for
// programs run against simdesk. The cameras draw their frames in-process: a
// moving test pattern at 30 frames a second at the preset's size, a camera
// that runs but never delivers a picture, or one that disconnects after a
// number of frames. No camera at all is an empty list. Authorisation comes
// from a script (scripted_authorization.h) or from simdesk (desk_cameras.h).
//
// Threading: any thread; each running session draws on its own thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/camera/camera_system.h"
#include "platform/camera/sim/scripted_authorization.h"

namespace camera::sim {

enum class SyntheticBehaviour { testPattern, neverDelivers, disconnects };

struct SyntheticCamera {
  std::string uniqueID = "synthetic-camera";
  std::string localizedName = "Synthetic Camera";
  SyntheticBehaviour behaviour = SyntheticBehaviour::testPattern;
  int framesBeforeDisconnect = 0;  // disconnects only: frames delivered first
};

struct CameraScript {
  std::vector<SyntheticCamera> cameras;  // the first is the default
  ScriptedAuthorization video;
  ScriptedAuthorization audio;
};

constexpr int syntheticFramesPerSecond = 30;
constexpr int syntheticWidth = 640;
constexpr int syntheticHeight = 480;

class SimCameraSystem final : public CameraSystem {
 public:
  explicit SimCameraSystem(CameraScript script);
  // Authorisation from elsewhere: simdesk's, shared by every process of a test.
  SimCameraSystem(std::vector<SyntheticCamera> cameras, std::shared_ptr<Authorization> authorization);

  std::shared_ptr<CaptureDevice> defaultVideoDevice() override;
  core::Expected<std::shared_ptr<DeviceInput>, CameraError> makeDeviceInput(
      const std::shared_ptr<CaptureDevice>& device) override;
  std::unique_ptr<CaptureSession> makeSession() override;
  Authorization& authorization() override { return *authorization_; }

 private:
  std::vector<std::shared_ptr<CaptureDevice>> devices_;
  std::shared_ptr<Authorization> authorization_;
};

}  // namespace camera::sim
