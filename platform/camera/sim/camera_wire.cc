/*
 * Translates synthetic cameras, authorisation states and media kinds to and from their wire form.
 * Two tables pair enum values with names and serve both directions, so a new behaviour or status
 * needs its row there. Writing always yields a name, while reading reports unknown text to the
 * caller.
 */
#include "platform/camera/sim/camera_wire.h"

#include <array>
#include <utility>

namespace camera::sim {

namespace {

constexpr std::array<std::pair<SyntheticBehaviour, const char*>, 3> behaviours{{
    {SyntheticBehaviour::testPattern, "testPattern"},
    {SyntheticBehaviour::neverDelivers, "neverDelivers"},
    {SyntheticBehaviour::disconnects, "disconnects"},
}};

constexpr std::array<std::pair<AuthorizationStatus, const char*>, 4> statuses{{
    {AuthorizationStatus::notDetermined, "notDetermined"},
    {AuthorizationStatus::restricted, "restricted"},
    {AuthorizationStatus::denied, "denied"},
    {AuthorizationStatus::authorized, "authorized"},
}};

}  // namespace

core::Json cameraToJson(const SyntheticCamera& camera) {
  const char* behaviour = "testPattern";
  for (const auto& [value, name] : behaviours) {
    if (value == camera.behaviour) behaviour = name;
  }
  core::Json json{{"uniqueID", camera.uniqueID}, {"name", camera.localizedName}, {"behaviour", behaviour}};
  // The count is written for this behaviour alone, the one for which cameraFromJson requires it.
  if (camera.behaviour == SyntheticBehaviour::disconnects) {
    json["framesBeforeDisconnect"] = camera.framesBeforeDisconnect;
  }
  return json;
}

core::Expected<SyntheticCamera, std::string> cameraFromJson(const core::Json& json) {
  if (!json.is_object()) return core::unexpected(std::string("a camera is an object"));
  for (const char* key : {"uniqueID", "name", "behaviour"}) {
    // The contains test comes first so that json[key] is read only for a key that is present.
    if (!json.contains(key) || !json[key].is_string()) {
      return core::unexpected("a camera needs a string \"" + std::string(key) + "\"");
    }
  }
  SyntheticCamera camera;
  camera.uniqueID = json["uniqueID"].get<std::string>();
  camera.localizedName = json["name"].get<std::string>();
  const std::string behaviour = json["behaviour"].get<std::string>();
  bool known = false;
  for (const auto& [value, name] : behaviours) {
    if (behaviour == name) {
      camera.behaviour = value;
      known = true;
    }
  }
  if (!known) return core::unexpected("unknown camera behaviour \"" + behaviour + "\"");
  // For other behaviours a count in the entry is ignored and the field keeps its default.
  if (camera.behaviour == SyntheticBehaviour::disconnects) {
    const auto frames = json.find("framesBeforeDisconnect");
    // The range is checked as 64 bits before the value is narrowed to int: 0 and 1000000 pass, -1
    // and 1000001 are refused, and so is a fraction such as 2.5.
    if (frames == json.end() || !frames->is_number_integer() || frames->get<int64_t>() < 0 ||
        frames->get<int64_t>() > 1'000'000) {
      return core::unexpected(
          std::string("a disconnecting camera needs \"framesBeforeDisconnect\" from 0 to 1000000"));
    }
    camera.framesBeforeDisconnect = frames->get<int>();
  }
  return camera;
}

const char* statusName(AuthorizationStatus status) {
  for (const auto& [value, name] : statuses) {
    if (value == status) return name;
  }
  // Reached only by a value outside the table.
  return "notDetermined";
}

std::optional<AuthorizationStatus> statusFromName(std::string_view name) {
  for (const auto& [value, text] : statuses) {
    // Names match exactly, including case: "Denied" gives nullopt, which DeskAuthorization turns
    // into denied.
    if (name == text) return value;
  }
  return std::nullopt;
}

// Any kind other than video is written as "audio", so a third kind would need its own case here.
const char* mediaName(MediaKind kind) { return kind == MediaKind::video ? "video" : "audio"; }

std::optional<MediaKind> mediaFromName(std::string_view name) {
  if (name == "video") return MediaKind::video;
  if (name == "audio") return MediaKind::audio;
  return std::nullopt;
}

}  // namespace camera::sim
