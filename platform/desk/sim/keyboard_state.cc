/*
 * Answers the keyboard requests of clients and the scripting requests of tests from one set of
 * fields. A posted key is first recorded, then translated through the current layout; if it types
 * v with Command held, its process is either reported for pasting at once or queued by due time.
 * The owner asks for the earliest due time and takes out what has fallen due, since nothing here
 * pastes by itself.
 */
#include "platform/desk/sim/keyboard_state.h"

#include "core/monotonic_clock.h"

namespace desk::sim {
namespace {

using core::Json;

// Compiled once per daemon: every reset goes back to it.
const KeyLayoutData& usLayout() {
  static const KeyLayoutData layout = compileKeyLayout("us");
  return layout;
}

}  // namespace

KeyboardState::KeyboardState() : layout_(usLayout()) {}

// The layout id moves on instead of going back to 1, so a client holding an older layout is sent
// the data again. Source ids also run on and are not handed out twice.
void KeyboardState::reset() {
  layout_ = usLayout();
  ++layoutId_;
  sources_ = true;
  events_ = true;
  pasteDelaySeconds_.clear();
  received_.clear();
  due_.clear();
}

bool KeyboardState::isPaste(const KeyboardEvent& event) const {
  if (!event.keyDown || !(event.flags & eventFlagMaskCommand)) return false;
  uint32_t deadKeyState = 0;
  const KeyTranslation typed = keyTranslate(layout_, event.virtualKey, KeyAction::down, commandKeyState,
                                            ansiKeyboardType, translateNoDeadKeys, deadKeyState, 4);
  // Setting bit 0x20 turns V (0x56) into v (0x76), so either case counts as a paste.
  return typed.status == TranslateStatus::ok && typed.units.size() == 1 && (typed.units[0] | 0x20) == u'v';
}

std::optional<Json> KeyboardState::handle(const std::string& op, const Json& request, std::vector<pid_t>& pasteNow) {
  if (op == "keyboardLayout") {
    if (!layout_) return Json{{"layout", nullptr}};
    Json reply{{"layout", layoutId_}};
    // A client that holds this layout already gets only its id.
    if (request.value("known", uint64_t(0)) != layoutId_) reply["data"] = *layout_;
    return reply;
  }
  if (op == "eventSource") {
    if (!sources_) return Json{{"source", nullptr}};
    return Json{{"source", nextSource_++}, {"events", events_}};
  }
  if (op == "postKeyEvent") {
    const pid_t pid = request.at("pid").get<pid_t>();
    const KeyboardEvent event{request.at("key").get<uint16_t>(), request.at("down").get<bool>(),
                              request.at("flags").get<uint64_t>()};
    // Recorded before the paste check, so receivedKeys also lists events that paste nothing.
    received_[pid].push_back(event);
    if (isPaste(event)) {
      const auto delay = pasteDelaySeconds_.find(pid);
      const double seconds = delay == pasteDelaySeconds_.end() ? 0 : delay->second;
      if (seconds == 0) {
        pasteNow.push_back(pid);
      } else if (seconds > 0) {
        // A delay of 0.2 is due 200,000,000 ns from now. A negative delay meets neither branch, so
        // nothing is scheduled.
        due_.emplace(clock_.nowNanoseconds().value_or(0) + int64_t(seconds * 1e9), pid);
      }
    }
    return Json::object();
  }
  return std::nullopt;
}

std::optional<Json> KeyboardState::control(const std::string& op, const Json& request) {
  if (op == "layout") {
    if (request.value("none", false)) {
      layout_ = nullptr;
    } else if (request.contains("data")) {
      layout_ = std::make_shared<const std::string>(request["data"].get<std::string>());
    } else {
      auto layout = compileKeyLayout(request.at("name").get<std::string>());
      // Returns before the id changes, so an unknown name leaves the old layout in force.
      if (!layout) return Json{{"ok", false}, {"reason", "no such XKB layout"}};
      layout_ = std::move(layout);
    }
    ++layoutId_;
    return Json{{"ok", true}};
  }
  if (op == "keyEvents") {
    sources_ = request.value("sources", true);
    events_ = request.value("events", true);
    return Json{{"ok", true}};
  }
  if (op == "pasteDelay") {
    pasteDelaySeconds_[request.at("pid").get<pid_t>()] = request.at("delay").get<double>();
    return Json{{"ok", true}};
  }
  if (op == "receivedKeys") {
    Json events = Json::array();
    if (auto it = received_.find(request.at("pid").get<pid_t>()); it != received_.end()) {
      for (const KeyboardEvent& event : it->second) {
        events.push_back(Json{{"key", event.virtualKey}, {"down", event.keyDown}, {"flags", event.flags}});
      }
    }
    return Json{{"ok", true}, {"events", std::move(events)}};
  }
  return std::nullopt;
}

std::optional<int64_t> KeyboardState::nextDue() const {
  if (due_.empty()) return std::nullopt;
  return due_.begin()->first;
}

std::vector<pid_t> KeyboardState::takeDue(int64_t now) {
  std::vector<pid_t> due;
  // Several pastes may share one due time; those come out in the order they were posted.
  while (!due_.empty() && due_.begin()->first <= now) {
    due.push_back(due_.begin()->second);
    due_.erase(due_.begin());
  }
  return due;
}

void KeyboardState::forget(pid_t pid) {
  // Waiting pastes go together with the delay setting, while the events in received_ stay until a
  // reset.
  std::erase_if(due_, [&](const auto& entry) { return entry.second == pid; });
  pasteDelaySeconds_.erase(pid);
}

}  // namespace desk::sim
