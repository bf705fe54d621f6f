/*
 * Answers JSON control requests about a simulated desktop's cameras and its video and audio
 * permissions. Desktop's control table leads each request to a thin handler, which passes it to
 * the CameraDesk member and wraps the reply as an Outcome. The state is one camera list and one
 * scripted authorization per media kind, which the requests share. Malformed input is answered
 * with ok false and a reason, and leaves that state as it was.
 */
#include "platform/desk/sim/camera_desk.h"

#include "platform/camera/sim/camera_wire.h"
#include "platform/desk/sim/desktop.h"

namespace desk::sim {

namespace {

using core::Json;

Json ok() { return Json{{"ok", true}}; }
Json refusal(std::string reason) { return Json{{"ok", false}, {"reason", std::move(reason)}}; }
Json noMedia() { return refusal("\"media\" is \"video\" or \"audio\""); }

}  // namespace

// Picks the state that the request's "media" names. A missing, non-string or unknown name gives
// null, which callers turn into the noMedia() refusal.
camera::sim::ScriptedAuthorization* CameraDesk::stateOf(const Json& request) {
  const auto media = request.find("media");
  if (media == request.end() || !media->is_string()) return nullptr;
  auto kind = camera::sim::mediaFromName(media->get<std::string>());
  if (!kind) return nullptr;
  return *kind == camera::MediaKind::video ? &video_ : &audio_;
}

Json CameraDesk::setCameras(const Json& request) {
  const auto list = request.find("cameras");
  if (list == request.end() || !list->is_array()) return refusal("\"cameras\" is an array of cameras");
  // Parsed into a local list and moved over cameras_ only at the end, so one bad entry refuses the
  // whole request and the old cameras stay. An empty array is accepted and removes them all.
  std::vector<camera::sim::SyntheticCamera> cameras;
  for (const auto& entry : *list) {
    auto camera = camera::sim::cameraFromJson(entry);
    if (!camera) return refusal(camera.error());
    cameras.push_back(std::move(*camera));
  }
  cameras_ = std::move(cameras);
  return ok();
}

Json CameraDesk::cameraList() const {
  Json list = Json::array();
  for (const auto& camera : cameras_) list.push_back(camera::sim::cameraToJson(camera));
  return Json{{"ok", true}, {"cameras", std::move(list)}};
}

Json CameraDesk::setAuthorization(const Json& request) {
  camera::sim::ScriptedAuthorization* state = stateOf(request);
  if (!state) return noMedia();
  const auto status = request.find("status");
  std::optional<camera::AuthorizationStatus> parsed;
  if (status != request.end() && status->is_string()) parsed = camera::sim::statusFromName(status->get<std::string>());
  if (!parsed) return refusal("\"status\" is notDetermined, restricted, denied or authorized");
  const auto grants = request.find("requestGrants");
  // Checked before the state is assigned, so status and grant change together or not at all. Left
  // out, "requestGrants" counts as true.
  if (grants != request.end() && !grants->is_boolean()) return refusal("\"requestGrants\" is a boolean");
  *state = {*parsed, grants == request.end() || grants->get<bool>()};
  return ok();
}

Json CameraDesk::authorizationStatus(const Json& request) {
  camera::sim::ScriptedAuthorization* state = stateOf(request);
  if (!state) return noMedia();
  return Json{{"ok", true}, {"status", camera::sim::statusName(state->status)}};
}

Json CameraDesk::requestAccess(const Json& request) {
  camera::sim::ScriptedAuthorization* state = stateOf(request);
  if (!state) return noMedia();
  const auto outcome = camera::sim::answerRequest(*state);
  // The outcome is stored, so later status requests and further access requests start from it.
  state->status = outcome.status;
  return Json{{"ok", true}, {"granted", outcome.granted}, {"status", camera::sim::statusName(outcome.status)}};
}

// The rows are static because the returned span only points at them and must outlive this call.
std::span<const Desktop::ControlRow> Desktop::cameraControls() {
  static const ControlRow rows[] = {
      {"cameras", "", &Desktop::camerasControl},
      {"cameraList", "", &Desktop::cameraListControl},
      {"authorization", "", &Desktop::authorizationControl},
      {"authorizationStatus", "", &Desktop::authorizationStatusControl},
      {"requestAccess", "", &Desktop::requestAccessControl},
  };
  return rows;
}

Desktop::Outcome Desktop::camerasControl(Node*, const Json& request) { return {cameras_.setCameras(request)}; }
Desktop::Outcome Desktop::cameraListControl(Node*, const Json&) { return {cameras_.cameraList()}; }
Desktop::Outcome Desktop::authorizationControl(Node*, const Json& request) {
  return {cameras_.setAuthorization(request)};
}
Desktop::Outcome Desktop::authorizationStatusControl(Node*, const Json& request) {
  return {cameras_.authorizationStatus(request)};
}
Desktop::Outcome Desktop::requestAccessControl(Node*, const Json& request) {
  return {cameras_.requestAccess(request)};
}

}  // namespace desk::sim
