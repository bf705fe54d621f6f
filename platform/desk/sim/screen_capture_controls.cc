// The screen capture rows of simdesk's control table. simdesk only keeps what
// the tests script; the capture platform's sim backend gives it meaning.
#include "platform/desk/sim/desktop.h"

namespace desk::sim {

using core::Json;

std::span<const Desktop::ControlRow> Desktop::screenCaptureControls() {
  // Static, because the returned span points into the array and must outlive the call.
  static const ControlRow rows[] = {
      {"screenCapture", "", &Desktop::screenCaptureControl},
      {"screenCaptureState", "", &Desktop::screenCaptureStateControl},
      {"requestScreenCapture", "", &Desktop::requestScreenCaptureControl},
      {"pickerAnswer", "", &Desktop::pickerAnswerControl},
      {"pickerPresent", "", &Desktop::pickerPresentControl},
  };
  return rows;
}

// Merges key by key: after {"granted":false}, a request with only "stream" leaves "granted" false.
// A key given as null counts as given and is stored.
Desktop::Outcome Desktop::screenCaptureControl(Node*, const Json& request) {
  for (const char* key : {"content", "contentError", "granted", "grantsWhenAsked", "stream"}) {
    if (request.contains(key)) screenCapture_[key] = request[key];
  }
  return {ok()};
}

Desktop::Outcome Desktop::screenCaptureStateControl(Node*, const Json&) {
  Json reply = ok();
  reply["state"] = screenCapture_;
  return {reply};
}

// An unset "granted" counts as true, so "grantsWhenAsked" matters only after a test has set
// "granted" to false. The outcome is stored, so screenCaptureState shows it and a permission once
// granted stays granted on the next request.
Desktop::Outcome Desktop::requestScreenCaptureControl(Node*, const Json&) {
  bool granted = screenCapture_.value("granted", true);
  if (!granted) granted = screenCapture_.value("grantsWhenAsked", true);
  screenCapture_["granted"] = granted;
  Json reply = ok();
  reply["granted"] = granted;
  return {reply};
}

// Answers queue up in order; pickerPresent takes them from the front, one per call.
Desktop::Outcome Desktop::pickerAnswerControl(Node*, const Json& request) {
  pickerAnswers_.push_back(request.at("answer"));
  return {ok()};
}

Desktop::Outcome Desktop::pickerPresentControl(Node*, const Json&) {
  Json reply = ok();
  if (pickerAnswers_.empty()) {
    reply["answer"] = nullptr;
  } else {
    // Must be put in the reply before the erase destroys it.
    reply["answer"] = pickerAnswers_.front();
    pickerAnswers_.erase(pickerAnswers_.begin());
  }
  return {reply};
}

}  // namespace desk::sim
