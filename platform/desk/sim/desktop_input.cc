// The desktop's pasteboard and keyboard: the requests go to their own state
// (pasteboard_state.h, keyboard_state.h); what crosses into the element trees
// is an application's answer to Command-V.
#include "platform/desk/pasteboard.h"
#include "platform/desk/sim/desktop.h"
#include "platform/desk/text.h"

namespace desk::sim {

std::optional<Desktop::Outcome> Desktop::input(const std::string& op, const core::Json& request,
                                               std::vector<std::shared_ptr<SharedBytes>>& received) {
  if (auto reply = pasteboard_.handle(op, request, std::move(received))) {
    Outcome outcome{std::move(reply->line)};
    outcome.attachments = std::move(reply->attachments);
    fireTriggers(request);
    return outcome;
  }
  std::vector<pid_t> pasteNow;
  if (auto reply = keyboard_.handle(op, request, pasteNow)) {
    for (pid_t pid : pasteNow) pasteInto(pid);
    fireTriggers(request);
    return Outcome{std::move(*reply)};
  }
  return std::nullopt;
}

std::span<const Desktop::ControlRow> Desktop::inputControls() {
  static const ControlRow rows[] = {
      {"copy", "", &Desktop::pasteboardControl},
      {"clipboard", "", &Desktop::pasteboardControl},
      {"refuseWrites", "", &Desktop::pasteboardControl},
      {"layout", "", &Desktop::keyboardControl},
      {"keyEvents", "", &Desktop::keyboardControl},
      {"pasteDelay", "", &Desktop::keyboardControl},
      {"receivedKeys", "", &Desktop::keyboardControl},
  };
  return rows;
}

// The rows name the ops; the state answers each of its own.
Desktop::Outcome Desktop::pasteboardControl(Node*, const core::Json& request) {
  return {*pasteboard_.control(request.at("op").get<std::string>(), request)};
}

Desktop::Outcome Desktop::keyboardControl(Node*, const core::Json& request) {
  return {*keyboard_.control(request.at("op").get<std::string>(), request)};
}

void Desktop::pasteInto(pid_t pid) {
  auto app = apps_.find(pid);
  if (app == apps_.end()) return;
  auto focus = nodes_.find(app->second.focused);
  if (focus == nodes_.end()) return;
  Node* field = &focus->second;
  // Focus on a web area: the text goes where its caret is.
  if (!field->text && field->caret != 0) {
    auto caret = nodes_.find(field->caret);
    field = caret == nodes_.end() ? nullptr : &caret->second;
  }
  if (!field || !field->text || field->ignoresWrites) return;
  auto text = pasteboard_.string(std::string(pasteboardTypeString));
  if (!text) return;
  replaceSelection(*field, toUtf16(*text));
}

std::vector<Desktop::Event> Desktop::runTimers(int64_t now) {
  pending_.clear();
  for (pid_t pid : keyboard_.takeDue(now)) pasteInto(pid);
  std::vector<Event> events = std::move(pending_);
  pending_.clear();
  return events;
}

}  // namespace desk::sim
