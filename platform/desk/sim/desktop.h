// Desktop: the simulated desktop that simdesk serves, as a state machine over
// protocol requests (sim/protocol.h). It holds the running applications, their
// element trees, focus, trust and the observers of every connection. It does
// no I/O: the daemon hands it each request line and sends what it returns,
// after the returned delay. Single-threaded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "platform/desk/ax_value.h"
#include "platform/desk/sim/camera_desk.h"
#include "platform/desk/sim/keyboard_state.h"
#include "platform/desk/sim/pasteboard_state.h"
#include "platform/desk/sim/session_desk.h"
#include "platform/desk/sim/shared_bytes.h"
#include "platform/desk/sim/window_server_state.h"

namespace desk::sim {

class Desktop {
 public:
  using ConnectionId = uint64_t;

  struct Event {
    ConnectionId connection;
    core::Json line;
  };
  struct Outcome {
    Outcome() = default;
    Outcome(core::Json replyLine, double delay = 0) : reply(std::move(replyLine)), delaySeconds(delay) {}
    core::Json reply;
    double delaySeconds = 0;  // how long the reply takes, as a slow application makes it
    std::vector<Event> events;
    std::vector<std::shared_ptr<SharedBytes>> attachments;  // descriptors sent with the reply
  };

  // Events for this connection id go to every connection.
  static constexpr ConnectionId everyone = 0;

  // `received`: the descriptors that came with the request line.
  Outcome handle(ConnectionId from, const core::Json& request,
                 std::vector<std::shared_ptr<SharedBytes>> received = {});
  // Applications that paste after a delay: when the next one is due (ns of
  // uptime), and the events of those due by `now`.
  std::optional<int64_t> nextTimer() const { return keyboard_.nextDue(); }
  std::vector<Event> runTimers(int64_t now);
  void disconnected(ConnectionId connection);
  // The frontmost application and the trust, as pushed to every client when
  // they change (and to a new client first of all).
  core::Json stateEvent() const;

 private:
  struct Override {
    std::optional<Value> value;
    std::optional<AXError> error;
    std::optional<bool> settable;
    std::optional<AXError> setError;
    double delaySeconds = 0;  // negative: never answers
  };
  struct Node {
    uint64_t id = 0;
    pid_t pid = 0;
    uint64_t parent = 0;  // 0: none
    bool application = false;
    std::string role;
    std::map<std::string, Value, std::less<>> attributes;
    std::map<std::string, Override, std::less<>> overrides;
    bool text = false;
    std::u16string value;
    Range selection;
    bool ignoresWrites = false;
    uint64_t caret = 0;  // a web area's caret element
    std::map<std::string, AXError, std::less<>> refusedNotifications;
  };
  struct App {
    pid_t pid = 0;
    uint64_t root = 0;
    uint64_t focused = 0;
    double delaySeconds = 0;
    std::string exposeAttribute;  // while set, the application reports no focus
    uint64_t exposeFocus = 0;
  };
  struct ObserverRecord {
    ConnectionId connection = 0;
    pid_t pid = 0;
    std::set<std::pair<std::pair<pid_t, uint64_t>, std::string>> registrations;
  };

  // One control request: its op, the key of the request that names the
  // element it acts on (empty: none; a named element that does not exist is
  // refused before the handler runs), and the handler, which gets that
  // element. The rows are the control protocol; sim/protocol.h lists them.
  using ControlHandler = Outcome (Desktop::*)(Node* element, const core::Json& request);
  struct ControlRow {
    std::string_view op;
    std::string_view elementKey;
    ControlHandler handler;
  };
  // The control table, a group of rows per area of the desk. An area kept in
  // a file of its own defines its group there and adds it to controlGroups().
  static std::span<const ControlRow> sessionControls();
  static std::span<const ControlRow> applicationControls();
  static std::span<const ControlRow> elementControls();
  static std::span<const ControlRow> inputControls();  // desktop_input.cc
  static std::span<const ControlRow> screenCaptureControls();  // sim/screen_capture_controls.cc
  static std::span<const ControlRow> cameraControls();  // in sim/camera_desk.cc
  static std::span<const ControlRow> windowServerControls();  // sim/window_server_controls.cc
  static std::span<const ControlRow> sessionDeskControls();  // in sim/session_desk.cc
  static const ControlRow* controlRow(std::string_view op);

  static core::Json ok();
  static core::Json refusal(std::string reason);

  Outcome accessibility(ConnectionId from, const std::string& op, const core::Json& request);
  Outcome control(const std::string& op, const core::Json& request);
  // The pasteboard and keyboard requests of desk clients (desktop_input.cc);
  // absent for other ops.
  std::optional<Outcome> input(const std::string& op, const core::Json& request,
                               std::vector<std::shared_ptr<SharedBytes>>& received);
  // The application pastes the pasteboard's plain string into its focused field.
  void pasteInto(pid_t pid);
  // Input: the pasteboard and the keyboard, as tests script them.
  Outcome pasteboardControl(Node*, const core::Json& request);
  Outcome keyboardControl(Node*, const core::Json& request);

  // Session: the desktop as a whole.
  Outcome resetControl(Node*, const core::Json& request);
  Outcome trustControl(Node*, const core::Json& request);
  Outcome whenControl(Node*, const core::Json& request);
  // Applications, the front and focus.
  Outcome appControl(Node*, const core::Json& request);
  Outcome quitControl(Node*, const core::Json& request);
  Outcome frontControl(Node*, const core::Json& request);
  Outcome systemFocusControl(Node*, const core::Json& request);
  Outcome exposeOnControl(Node*, const core::Json& request);
  // Elements and what a user does to them.
  Outcome elementControl(Node* parent, const core::Json& request);
  Outcome focusControl(Node* element, const core::Json& request);
  Outcome typeControl(Node* field, const core::Json& request);
  Outcome selectControl(Node* field, const core::Json& request);
  Outcome readControl(Node* field, const core::Json& request);
  Outcome setControl(Node* element, const core::Json& request);
  Outcome caretControl(Node* webArea, const core::Json& request);
  Outcome ignoreWritesControl(Node* field, const core::Json& request);
  Outcome refuseNotificationControl(Node* element, const core::Json& request);
  // Screen capture: what the capture platform lists and how its streams and
  // picker answer. simdesk keeps the script; the program's sim backend reads it.
  Outcome screenCaptureControl(Node*, const core::Json& request);
  Outcome screenCaptureStateControl(Node*, const core::Json& request);
  Outcome requestScreenCaptureControl(Node*, const core::Json& request);
  Outcome pickerAnswerControl(Node*, const core::Json& request);
  Outcome pickerPresentControl(Node*, const core::Json& request);
  // The synthetic cameras and the camera and microphone authorisation.
  Outcome camerasControl(Node*, const core::Json& request);
  Outcome cameraListControl(Node*, const core::Json& request);
  Outcome authorizationControl(Node*, const core::Json& request);
  Outcome authorizationStatusControl(Node*, const core::Json& request);
  Outcome requestAccessControl(Node*, const core::Json& request);

  template <WindowServerState::Reply (WindowServerState::*method)(const core::Json&)>
  Outcome windowServerControl(Node*, const core::Json& request);
  // The desktop session: application names, suspensions and settings visits.
  Outcome appNameControl(Node*, const core::Json& request);
  Outcome applicationNameControl(Node*, const core::Json& request);
  Outcome suspendControl(Node*, const core::Json& request);
  Outcome settingsVisitsControl(Node*, const core::Json& request);
  Outcome openSettingsControl(Node*, const core::Json& request);
  // The root node of the application of the request's "pid", if it runs.
  std::optional<uint64_t> applicationRoot(const core::Json& request) const;

  Node* find(const Element& element);
  Element elementOf(const Node& node) const;
  double delayOf(const Node& node, std::string_view attribute) const;

  AXResult<Value> read(Node& node, std::string_view attribute);
  AXResult<Value> readSystemWide(std::string_view attribute);
  AXResult<Value> readParameterized(Node& node, std::string_view attribute, const Value& parameter);
  AXResult<bool> settable(Node& node, std::string_view attribute);
  AXError write(Node& node, std::string_view attribute, const Value& value);
  std::optional<Element> focusOf(const App& app);

  // Runs the first control request waiting for a request like this one.
  void fireTriggers(const core::Json& request);
  void replaceSelection(Node& node, std::u16string_view text);
  void notify(const Element& element, const std::string& notification);
  void reset();

  std::map<pid_t, App> apps_;
  std::map<uint64_t, Node> nodes_;
  // Keyed by connection and the number its client gave the observer.
  std::map<std::pair<ConnectionId, uint64_t>, ObserverRecord> observers_;
  uint64_t nextNode_ = 1;
  pid_t front_ = 0;
  bool frontActive_ = false;
  std::optional<Element> systemFocus_;
  bool trusted_ = true;
  std::vector<Event> pending_;  // events raised by the request being handled
  std::vector<std::pair<core::Json, core::Json>> triggers_;  // (request pattern, control request)
  PasteboardState pasteboard_;
  KeyboardState keyboard_;
  core::Json screenCapture_ = core::Json::object();
  std::vector<core::Json> pickerAnswers_;  // the next presentation takes the first
  CameraDesk cameras_;
  WindowServerState windowServer_;
  SessionDesk session_;
};

}  // namespace desk::sim
