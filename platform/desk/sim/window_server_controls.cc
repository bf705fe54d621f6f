// The window server's group of simdesk's control table: the requests of the
// window addon's client and the tests' controls (sim/window_server_state.h).
#include "platform/desk/sim/desktop.h"

namespace desk::sim {

// The method is a template argument, so each one yields its own function of the single handler
// type a ControlRow holds, with no hand-written wrapper. The Node* goes unused: these requests
// concern the desk's windowServer_ and no node.
template <WindowServerState::Reply (WindowServerState::*method)(const core::Json&)>
Desktop::Outcome Desktop::windowServerControl(Node*, const core::Json& request) {
  WindowServerState::Reply reply = (windowServer_.*method)(request);
  // The line is moved out of the local reply. The delay is handed on rather than waited for here;
  // it is 0 unless the method built its reply with answer().
  return {std::move(reply.line), reply.delaySeconds};
}

std::span<const Desktop::ControlRow> Desktop::windowServerControls() {
  using State = WindowServerState;
  // Static because the returned span only points at the rows, so they must outlive the call.
  static const ControlRow rows[] = {
      {"screens", "", &Desktop::windowServerControl<&State::screens>},
      {"windowList", "", &Desktop::windowServerControl<&State::windowList>},
      {"displays", "", &Desktop::windowServerControl<&State::displays>},
      {"displayAsleep", "", &Desktop::windowServerControl<&State::displayAsleep>},
      {"appWindows", "", &Desktop::windowServerControl<&State::appWindows>},
      {"setPreventsActivation", "", &Desktop::windowServerControl<&State::setPreventsActivation>},
      {"setScreens", "", &Desktop::windowServerControl<&State::setScreens>},
      {"setWindowList", "", &Desktop::windowServerControl<&State::setWindowList>},
      {"setDisplays", "", &Desktop::windowServerControl<&State::setDisplays>},
      {"sleepDisplay", "", &Desktop::windowServerControl<&State::sleepDisplay>},
      {"setAppWindows", "", &Desktop::windowServerControl<&State::setAppWindows>},
      {"preventsActivationLog", "", &Desktop::windowServerControl<&State::preventsActivationLog>},
      {"windowServerDelay", "", &Desktop::windowServerControl<&State::windowServerDelay>},
  };
  return rows;
}

}  // namespace desk::sim
