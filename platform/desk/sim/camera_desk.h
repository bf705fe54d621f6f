// CameraDesk: the part of the simulated machine that says which synthetic
// cameras exist, how each behaves, and whether this program may use the
// camera and the microphone. It holds descriptions only: the frames are drawn
// by the camera backend in each program (platform/camera/sim). Requests, in
// the wire forms of platform/camera/sim/camera_wire.h:
//   control: {"op":"cameras","cameras":[camera,...]}            the machine's cameras, the first the default
//   control: {"op":"authorization","media":M,"status":S[,"requestGrants":B]}
//                                                               the state, and the answer a request gets while
//                                                               it is notDetermined (true unless given)
//   program: {"op":"cameraList"}                 -> {"ok":true,"cameras":[camera,...]}
//   program: {"op":"authorizationStatus","media":M} -> {"ok":true,"status":S}
//   program: {"op":"requestAccess","media":M}    -> {"ok":true,"granted":B,"status":S}; the answer stays
// Initially no camera and both kinds authorized. Single-threaded, like Desktop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/camera/sim/scripted_authorization.h"
#include "platform/camera/sim/sim_camera_system.h"

namespace desk::sim {

class CameraDesk {
 public:
  // The reply when `op` is one of the requests above, else nullopt.
  std::optional<core::Json> handle(const std::string& op, const core::Json& request);

 private:
  camera::sim::ScriptedAuthorization* stateOf(const core::Json& request);

  std::vector<camera::sim::SyntheticCamera> cameras_;
  camera::sim::ScriptedAuthorization video_;
  camera::sim::ScriptedAuthorization audio_;
};

}  // namespace desk::sim
