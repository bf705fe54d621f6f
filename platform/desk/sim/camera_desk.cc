#include "platform/desk/sim/camera_desk.h"

#include "platform/camera/sim/camera_wire.h"

namespace desk::sim {

namespace {

using core::Json;

Json refusal(std::string reason) { return Json{{"ok", false}, {"reason", std::move(reason)}}; }

}  // namespace

camera::sim::ScriptedAuthorization* CameraDesk::stateOf(const Json& request) {
  const auto media = request.find("media");
  if (media == request.end() || !media->is_string()) return nullptr;
  auto kind = camera::sim::mediaFromName(media->get<std::string>());
  if (!kind) return nullptr;
  return *kind == camera::MediaKind::video ? &video_ : &audio_;
}

std::optional<Json> CameraDesk::handle(const std::string& op, const Json& request) {
  if (op == "cameras") {
    const auto list = request.find("cameras");
    if (list == request.end() || !list->is_array()) return refusal("\"cameras\" is an array of cameras");
    std::vector<camera::sim::SyntheticCamera> cameras;
    for (const auto& entry : *list) {
      auto camera = camera::sim::cameraFromJson(entry);
      if (!camera) return refusal(camera.error());
      cameras.push_back(std::move(*camera));
    }
    cameras_ = std::move(cameras);
    return Json{{"ok", true}};
  }
  if (op == "cameraList") {
    Json list = Json::array();
    for (const auto& camera : cameras_) list.push_back(camera::sim::cameraToJson(camera));
    return Json{{"ok", true}, {"cameras", std::move(list)}};
  }
  if (op != "authorization" && op != "authorizationStatus" && op != "requestAccess") return std::nullopt;

  camera::sim::ScriptedAuthorization* state = stateOf(request);
  if (!state) return refusal("\"media\" is \"video\" or \"audio\"");
  if (op == "authorization") {
    const auto status = request.find("status");
    std::optional<camera::AuthorizationStatus> parsed;
    if (status != request.end() && status->is_string()) parsed = camera::sim::statusFromName(status->get<std::string>());
    if (!parsed) return refusal("\"status\" is notDetermined, restricted, denied or authorized");
    const auto grants = request.find("requestGrants");
    if (grants != request.end() && !grants->is_boolean()) return refusal("\"requestGrants\" is a boolean");
    *state = {*parsed, grants == request.end() || grants->get<bool>()};
    return Json{{"ok", true}};
  }
  if (op == "authorizationStatus") return Json{{"ok", true}, {"status", camera::sim::statusName(state->status)}};
  const auto outcome = camera::sim::answerRequest(*state);
  state->status = outcome.status;
  return Json{{"ok", true}, {"granted", outcome.granted}, {"status", camera::sim::statusName(outcome.status)}};
}

}  // namespace desk::sim
