/*
 * Answers window-server requests from scripted values that the tests' control requests replace.
 * The two kinds share the members but build replies differently: client requests go through
 * answer(), which adds delaySeconds_, while control requests make a Reply with no delay. The
 * setters check or convert their input before they assign, so a refused one leaves the earlier
 * state in force. A required field read with at() throws when it is absent instead of giving a
 * refusal.
 */
#include "platform/desk/sim/window_server_state.h"

namespace desk::sim {
namespace {

using core::Json;

Json ok() { return Json{{"ok", true}}; }
Json refusal(std::string reason) { return Json{{"ok", false}, {"reason", std::move(reason)}}; }

bool isRect(const Json& json) {
  if (!json.is_array() || json.size() != 4) return false;
  for (const Json& number : json) {
    if (!number.is_number()) return false;
  }
  return true;
}

// A screen as the tests give it, or a reason why it is not one.
std::optional<std::string> screenProblem(const Json& screen) {
  // contains() comes before the indexing, since a const Json must not be indexed by a key it
  // lacks.
  if (!screen.is_object() || !screen.contains("frame") || !isRect(screen["frame"])) {
    return "a screen needs a \"frame\" [x,y,w,h]";
  }
  for (const char* area : {"topLeft", "topRight"}) {
    if (screen.contains(area) && !isRect(screen[area])) return std::string(area) + " must be [x,y,w,h]";
  }
  return std::nullopt;
}

// A non-negative number can be stored as signed: Json(0), built from an int, is one, while a
// parsed 0 is unsigned. Both must pass.
bool isUnsigned(const Json& json) {
  return json.is_number_unsigned() || (json.is_number_integer() && json.get<int64_t>() >= 0);
}

std::optional<Json> appWindowFrom(const Json& window) {
  if (!window.is_object()) return std::nullopt;
  const auto view = window.find("view");
  const auto number = window.find("number");
  const auto style = window.value("styleMask", Json(0));
  if (view == window.end() || !isUnsigned(*view) || number == window.end() || !number->is_number_integer() ||
      !isUnsigned(style)) {
    return std::nullopt;
  }
  // Stores all seven fields whatever the request left out, and drops other keys, so later code can
  // index a window without checking. value() throws when a flag is present but not a boolean.
  return Json{{"view", *view},
              {"number", *number},
              {"visible", window.value("visible", false)},
              {"key", window.value("key", false)},
              {"class", window.value("class", std::string())},
              {"styleMask", style},
              {"respondsToPreventsActivation", window.value("respondsToPreventsActivation", false)}};
}

}  // namespace

// Assigning a fresh object returns each member to its initialiser in the header: the window list
// becomes empty, not null, and the message log is dropped.
void WindowServerState::reset() { *this = WindowServerState(); }

using Reply = WindowServerState::Reply;

Reply WindowServerState::screens(const Json&) { return answer(Json{{"ok", true}, {"screens", screens_}}); }

Reply WindowServerState::windowList(const Json&) {
  if (windowList_.is_null()) return answer(refusal("no window list"));
  return answer(Json{{"ok", true}, {"windows", windowList_}});
}

Reply WindowServerState::displays(const Json&) {
  if (!displays_) return answer(refusal("the display list fails"));
  Json ids = Json::array();
  for (const Display& display : *displays_) ids.push_back(display.id);
  return answer(Json{{"ok", true}, {"displays", ids}});
}

Reply WindowServerState::displayAsleep(const Json& request) {
  const uint32_t id = request.at("display").get<uint32_t>();
  if (displays_) {
    for (const Display& display : *displays_) {
      if (display.id == id) return answer(Json{{"ok", true}, {"asleep", display.asleep}});
    }
  }
  return answer(refusal("no such display"));
}

Reply WindowServerState::appWindows(const Json& request) {
  auto windows = appWindows_.find(request.at("pid").get<pid_t>());
  // An unknown pid is no refusal: it has an empty window list.
  return answer(Json{{"ok", true}, {"windows", windows == appWindows_.end() ? Json::array() : windows->second}});
}

Reply WindowServerState::setPreventsActivation(const Json& request) {
  const pid_t pid = request.at("pid").get<pid_t>();
  const int64_t number = request.at("number").get<int64_t>();
  auto windows = appWindows_.find(pid);
  if (windows != appWindows_.end()) {
    for (const Json& window : windows->second) {
      // The first window with the number decides; a later duplicate is not looked at.
      if (window["number"] != number) continue;
      if (!window["respondsToPreventsActivation"].get<bool>()) return answer(refusal("the window does not answer it"));
      messages_[pid].push_back(Message{number, request.at("value").get<bool>()});
      return answer(ok());
    }
  }
  return answer(refusal("no such window"));
}

Reply WindowServerState::setScreens(const Json& request) {
  const Json& screens = request.at("screens");
  if (!screens.is_array()) return Reply{refusal("screens must be an array")};
  for (const Json& screen : screens) {
    if (auto problem = screenProblem(screen)) return Reply{refusal(*problem)};
  }
  screens_ = screens;
  return Reply{ok()};
}

Reply WindowServerState::setWindowList(const Json& request) {
  const Json& windows = request.at("windows");
  if (!windows.is_array() && !windows.is_null()) return Reply{refusal("windows must be an array or null")};
  windowList_ = windows;
  return Reply{ok()};
}

Reply WindowServerState::setDisplays(const Json& request) {
  const Json& displays = request.at("displays");
  // Null makes displays() refuse, while [] makes it succeed with no displays.
  if (displays.is_null()) {
    displays_.reset();
    return Reply{ok()};
  }
  std::vector<Display> list;
  for (const Json& display : displays) list.push_back(Display{display.at("id").get<uint32_t>(), display.value("asleep", false)});
  displays_ = std::move(list);
  return Reply{ok()};
}

Reply WindowServerState::sleepDisplay(const Json& request) {
  const uint32_t id = request.at("display").get<uint32_t>();
  if (displays_) {
    for (Display& display : *displays_) {
      // With duplicate ids only the first changes, which is also the one displayAsleep() reads.
      if (display.id != id) continue;
      display.asleep = request.at("asleep").get<bool>();
      return Reply{ok()};
    }
  }
  return Reply{refusal("no such display")};
}

Reply WindowServerState::setAppWindows(const Json& request) {
  Json windows = Json::array();
  for (const Json& window : request.at("windows")) {
    auto checked = appWindowFrom(window);
    if (!checked) return Reply{refusal("a window needs an unsigned \"view\" and an integer \"number\"")};
    windows.push_back(std::move(*checked));
  }
  // Replaces the whole list of the pid; its logged messages stay.
  appWindows_[request.at("pid").get<pid_t>()] = std::move(windows);
  return Reply{ok()};
}

Reply WindowServerState::preventsActivationLog(const Json& request) {
  Json messages = Json::array();
  // Indexing adds an empty log for a pid without messages, so the reply is then an empty array.
  // Reading does not clear the log.
  for (const Message& message : messages_[request.at("pid").get<pid_t>()]) {
    messages.push_back(Json{{"number", message.number}, {"value", message.value}});
  }
  return Reply{Json{{"ok", true}, {"messages", messages}}};
}

Reply WindowServerState::windowServerDelay(const Json& request) {
  // Affects replies made from now on, as answer() copies the value into each.
  delaySeconds_ = request.at("seconds").get<double>();
  return Reply{ok()};
}

}  // namespace desk::sim
