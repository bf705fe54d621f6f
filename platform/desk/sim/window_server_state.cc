#include "platform/desk/sim/window_server_state.h"

#include <set>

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
  if (!screen.is_object() || !screen.contains("frame") || !isRect(screen["frame"])) {
    return "a screen needs a \"frame\" [x,y,w,h]";
  }
  for (const char* area : {"topLeft", "topRight"}) {
    if (screen.contains(area) && !isRect(screen[area])) return std::string(area) + " must be [x,y,w,h]";
  }
  return std::nullopt;
}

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
  return Json{{"view", *view},
              {"number", *number},
              {"visible", window.value("visible", false)},
              {"key", window.value("key", false)},
              {"class", window.value("class", std::string())},
              {"styleMask", style},
              {"respondsToPreventsActivation", window.value("respondsToPreventsActivation", false)}};
}

}  // namespace

void WindowServerState::reset() { *this = WindowServerState(); }

std::optional<WindowServerState::Reply> WindowServerState::handle(const std::string& op, const Json& request) {
  static const std::set<std::string, std::less<>> clientOps = {
      "screens", "windowList", "displays", "displayAsleep", "appWindows", "setPreventsActivation"};
  const double delay = clientOps.count(op) ? delaySeconds_ : 0;
  const auto reply = [&](Json line) { return Reply{std::move(line), delay}; };

  if (op == "screens") return reply(Json{{"ok", true}, {"screens", screens_}});
  if (op == "windowList") {
    if (windowList_.is_null()) return reply(refusal("no window list"));
    return reply(Json{{"ok", true}, {"windows", windowList_}});
  }
  if (op == "displays") {
    if (!displays_) return reply(refusal("the display list fails"));
    Json ids = Json::array();
    for (const Display& display : *displays_) ids.push_back(display.id);
    return reply(Json{{"ok", true}, {"displays", ids}});
  }
  if (op == "displayAsleep") {
    const uint32_t id = request.at("display").get<uint32_t>();
    if (displays_) {
      for (const Display& display : *displays_) {
        if (display.id == id) return reply(Json{{"ok", true}, {"asleep", display.asleep}});
      }
    }
    return reply(refusal("no such display"));
  }
  if (op == "appWindows") {
    auto windows = appWindows_.find(request.at("pid").get<pid_t>());
    return reply(Json{{"ok", true}, {"windows", windows == appWindows_.end() ? Json::array() : windows->second}});
  }
  if (op == "setPreventsActivation") {
    const pid_t pid = request.at("pid").get<pid_t>();
    const int64_t number = request.at("number").get<int64_t>();
    auto windows = appWindows_.find(pid);
    if (windows != appWindows_.end()) {
      for (const Json& window : windows->second) {
        if (window["number"] != number) continue;
        if (!window["respondsToPreventsActivation"].get<bool>()) return reply(refusal("the window does not answer it"));
        messages_[pid].push_back(Message{number, request.at("value").get<bool>()});
        return reply(ok());
      }
    }
    return reply(refusal("no such window"));
  }

  if (op == "setScreens") {
    const Json& screens = request.at("screens");
    if (!screens.is_array()) return Reply{refusal("screens must be an array")};
    for (const Json& screen : screens) {
      if (auto problem = screenProblem(screen)) return Reply{refusal(*problem)};
    }
    screens_ = screens;
    return Reply{ok()};
  }
  if (op == "setWindowList") {
    const Json& windows = request.at("windows");
    if (!windows.is_array() && !windows.is_null()) return Reply{refusal("windows must be an array or null")};
    windowList_ = windows;
    return Reply{ok()};
  }
  if (op == "setDisplays") {
    const Json& displays = request.at("displays");
    if (displays.is_null()) {
      displays_.reset();
      return Reply{ok()};
    }
    std::vector<Display> list;
    for (const Json& display : displays) list.push_back(Display{display.at("id").get<uint32_t>(), display.value("asleep", false)});
    displays_ = std::move(list);
    return Reply{ok()};
  }
  if (op == "sleepDisplay") {
    const uint32_t id = request.at("display").get<uint32_t>();
    if (displays_) {
      for (Display& display : *displays_) {
        if (display.id != id) continue;
        display.asleep = request.at("asleep").get<bool>();
        return Reply{ok()};
      }
    }
    return Reply{refusal("no such display")};
  }
  if (op == "setAppWindows") {
    Json windows = Json::array();
    for (const Json& window : request.at("windows")) {
      auto checked = appWindowFrom(window);
      if (!checked) return Reply{refusal("a window needs an unsigned \"view\" and an integer \"number\"")};
      windows.push_back(std::move(*checked));
    }
    appWindows_[request.at("pid").get<pid_t>()] = std::move(windows);
    return Reply{ok()};
  }
  if (op == "preventsActivationLog") {
    Json messages = Json::array();
    for (const Message& message : messages_[request.at("pid").get<pid_t>()]) {
      messages.push_back(Json{{"number", message.number}, {"value", message.value}});
    }
    return Reply{Json{{"ok", true}, {"messages", messages}}};
  }
  if (op == "windowServerDelay") {
    delaySeconds_ = request.at("seconds").get<double>();
    return Reply{ok()};
  }
  return std::nullopt;
}

}  // namespace desk::sim
