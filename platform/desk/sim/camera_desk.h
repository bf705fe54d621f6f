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
// They are rows of Desktop's control table (cameraControls, defined with
// them). Initially no camera and both kinds authorized. Single-threaded, like
// Desktop.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "platform/camera/sim/scripted_authorization.h"
#include "platform/camera/sim/sim_camera_system.h"

namespace desk::sim {

class CameraDesk {
 public:
  // Each answers one request of the list above.
  core::Json setCameras(const core::Json& request);
  core::Json cameraList() const;
  core::Json setAuthorization(const core::Json& request);
  core::Json authorizationStatus(const core::Json& request);
  core::Json requestAccess(const core::Json& request);

 private:
  // The state of the request's "media"; null when it names none.
  camera::sim::ScriptedAuthorization* stateOf(const core::Json& request);

  std::vector<camera::sim::SyntheticCamera> cameras_;
  camera::sim::ScriptedAuthorization video_;
  camera::sim::ScriptedAuthorization audio_;
};

}  // namespace desk::sim
