/*
 * Answers authorisation queries and requests from two in-memory states, one per media kind, behind
 * a single mutex. A free function works out the outcome of a request, and the class stores it
 * before it calls back.
 */
#include "platform/camera/sim/scripted_authorization.h"

namespace camera::sim {

RequestOutcome answerRequest(const ScriptedAuthorization& script) {
  AuthorizationStatus status = script.status;
  if (status == AuthorizationStatus::notDetermined) {
    status = script.requestGrants ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
  }
  return {status, status == AuthorizationStatus::authorized};
}

AuthorizationStatus ScriptedAuthorizations::authorizationStatus(MediaKind kind) {
  std::lock_guard lock(mutex_);
  return (kind == MediaKind::video ? video_ : audio_).status;
}

void ScriptedAuthorizations::requestAccess(MediaKind kind, std::function<void(bool granted)> done) {
  RequestOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    ScriptedAuthorization& state = kind == MediaKind::video ? video_ : audio_;
    outcome = answerRequest(state);
    state.status = outcome.status;
  }
  // Called with the mutex released, so the callback may query or request again without deadlock.
  done(outcome.granted);
}

}  // namespace camera::sim
