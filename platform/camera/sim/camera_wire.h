// How synthetic cameras and authorisation states are written on simdesk's
// socket, for the daemon that holds them and the programs that read them:
//   camera: {"uniqueID":S,"name":S,"behaviour":"testPattern"|"neverDelivers"|"disconnects"
//            [,"framesBeforeDisconnect":N]}
//   status: "notDetermined" | "restricted" | "denied" | "authorized"
//   media:  "video" | "audio"
// Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "core/json.h"
#include "platform/camera/sim/sim_camera_system.h"

namespace camera::sim {

core::Json cameraToJson(const SyntheticCamera& camera);
// The reason names what is wrong with the entry.
core::Expected<SyntheticCamera, std::string> cameraFromJson(const core::Json& json);

const char* statusName(AuthorizationStatus status);
std::optional<AuthorizationStatus> statusFromName(std::string_view name);
const char* mediaName(MediaKind kind);
std::optional<MediaKind> mediaFromName(std::string_view name);

}  // namespace camera::sim
