// ScriptedAuthorizations: camera and microphone authorisation held in
// memory: each kind starts in its scripted state, and a request made while it
// is notDetermined is answered with the scripted answer, which then stays, as
// a person's answer to the prompt does. Answers inline.
//
// Threading: any thread.
#pragma once

#include <mutex>

#include "platform/camera/authorization.h"

namespace camera::sim {

struct ScriptedAuthorization {
  AuthorizationStatus status = AuthorizationStatus::authorized;
  bool requestGrants = true;  // the answer to a request while notDetermined
};

// The state a request leaves and whether it was granted.
struct RequestOutcome {
  AuthorizationStatus status;
  bool granted;
};
RequestOutcome answerRequest(const ScriptedAuthorization& script);

class ScriptedAuthorizations final : public Authorization {
 public:
  ScriptedAuthorizations(ScriptedAuthorization video, ScriptedAuthorization audio)
      : video_(video), audio_(audio) {}

  AuthorizationStatus authorizationStatus(MediaKind kind) override;
  void requestAccess(MediaKind kind, std::function<void(bool granted)> done) override;

 private:
  std::mutex mutex_;
  ScriptedAuthorization video_;
  ScriptedAuthorization audio_;
};

}  // namespace camera::sim
