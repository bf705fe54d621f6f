/*
 * Answers the requests about application names, settings visits and the end of the session.
 * Desktop finds a handler in the rows of sessionDeskControls, and the handler passes the request
 * to session_, which checks its fields and builds the reply. Requests that concern an application
 * first go through applicationRoot, which turns the pid into the root node that names are kept by.
 */
#include "platform/desk/sim/session_desk.h"

#include "platform/desk/sim/desktop.h"

namespace desk::sim {

namespace {

using core::Json;

Json ok() { return Json{{"ok", true}}; }
Json refusal(std::string reason) { return Json{{"ok", false}, {"reason", std::move(reason)}}; }

std::optional<std::string> stringOf(const Json& request, const char* key) {
  const auto value = request.find(key);
  if (value == request.end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

// The range is checked in 64 bits before narrowing: 4294967297 would otherwise become pid 1 in a
// 32-bit pid_t and reach another application.
std::optional<pid_t> SessionDesk::pidOf(const Json& request) {
  const auto pid = request.find("pid");
  if (pid == request.end() || !pid->is_number_integer()) return std::nullopt;
  const int64_t value = pid->get<int64_t>();
  if (value <= 0 || value > INT32_MAX) return std::nullopt;
  return pid_t(value);
}

// An absent `application` can mean a malformed pid or one without an application, so the pid is
// checked again here to give each its own reason.
Json SessionDesk::setName(const Json& request, std::optional<uint64_t> application) {
  if (!pidOf(request)) return refusal("\"pid\" is a process id above 0");
  const auto name = stringOf(request, "name");
  if (!name) return refusal("\"name\" is a string");
  if (!application) return refusal("no such application");
  names_[*application] = *name;
  return ok();
}

// Only a malformed pid is refused. An unknown application, one never named and one given an empty
// name all answer ok with a null name.
Json SessionDesk::name(const Json& request, std::optional<uint64_t> application) const {
  if (!pidOf(request)) return refusal("\"pid\" is a process id above 0");
  Json reply = ok();
  reply["name"] = nullptr;
  if (application) {
    const auto found = names_.find(*application);
    if (found != names_.end() && !found->second.empty()) reply["name"] = found->second;
  }
  return reply;
}

Json SessionDesk::openSettings(const Json& request) {
  const auto pane = stringOf(request, "pane");
  if (!pane) return refusal("\"pane\" is a string");
  visits_.push_back(*pane);
  return ok();
}

Json SessionDesk::visits() const { return Json{{"ok", true}, {"visits", visits_}}; }

Json SessionDesk::suspension(const Json& request) const {
  const auto reason = stringOf(request, "reason");
  if (!reason || (*reason != "switchOut" && *reason != "screensSleep" && *reason != "sleep")) {
    return refusal("\"reason\" is switchOut, screensSleep or sleep");
  }
  return Json{{"event", "suspension"}, {"reason", *reason}};
}

std::span<const Desktop::ControlRow> Desktop::sessionDeskControls() {
  // Static because the returned span points into the array after the call ends.
  static const ControlRow rows[] = {
      {"appName", "", &Desktop::appNameControl},
      {"suspend", "", &Desktop::suspendControl},
      {"settingsVisits", "", &Desktop::settingsVisitsControl},
      {"applicationName", "", &Desktop::applicationNameControl},
      {"openSettings", "", &Desktop::openSettingsControl},
  };
  return rows;
}

std::optional<uint64_t> Desktop::applicationRoot(const Json& request) const {
  const auto pid = SessionDesk::pidOf(request);
  if (!pid) return std::nullopt;
  const auto app = apps_.find(*pid);
  if (app == apps_.end()) return std::nullopt;
  return app->second.root;
}

Desktop::Outcome Desktop::appNameControl(Node*, const Json& request) {
  return {session_.setName(request, applicationRoot(request))};
}

Desktop::Outcome Desktop::applicationNameControl(Node*, const Json& request) {
  return {session_.name(request, applicationRoot(request))};
}

Desktop::Outcome Desktop::suspendControl(Node*, const Json& request) {
  Json event = session_.suspension(request);
  // suspension() returns either the event or a refusal, and only the event has an "event" key. A
  // refusal goes back as the reply and nothing is queued.
  if (!event.contains("event")) return {event};
  pending_.push_back(Event{everyone, std::move(event)});
  return {ok()};
}

Desktop::Outcome Desktop::settingsVisitsControl(Node*, const Json&) { return {session_.visits()}; }

Desktop::Outcome Desktop::openSettingsControl(Node*, const Json& request) {
  return {session_.openSettings(request)};
}

}  // namespace desk::sim
