// The synthetic cameras and the authorisation that simdesk announces, for a
// program run against it (SIMDESK_SOCKET names the socket). The camera list is
// read once, when the system is made; authorisation is asked of simdesk on
// every call, so a request's answer holds for every process of a test, as a
// person's answer to the prompt does for the machine. Frames are drawn in
// this process. Without a reachable simdesk there is no camera and nothing
// is authorised.
//
// Threading: any thread; each call to simdesk is its own short connection
// with a deadline, so a stuck daemon answers "not authorised", never a hang.
#pragma once

#include <memory>
#include <string>

#include "platform/camera/camera_system.h"

namespace camera::sim {

std::unique_ptr<CameraSystem> camerasFromDesk(const std::string& socketPath);
std::unique_ptr<CameraSystem> camerasFromEnvironment();

}  // namespace camera::sim
