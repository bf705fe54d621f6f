/*
 * Simulates a desktop's accessibility tree for clients, and lets control requests script it. A
 * request enters through handle, which sends it to the accessibility operations, the input
 * operations or the control table, in that order. Applications and elements live in two maps
 * joined by node ids and process ids, and per-attribute overrides can replace what an element
 * would otherwise answer. Changes queue events in a shared pending list, which handle empties at
 * the start of a request and hands over with the reply at its end.
 */
#include "platform/desk/sim/desktop.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "platform/desk/sim/protocol.h"
#include "platform/desk/text.h"

namespace desk::sim {
namespace {

using core::Json;

// Decides at creation whether an element has an editable value and a selection; the text
// attributes in read, settable and write depend on it.
bool isTextRole(const std::string& role) {
  return role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox";
}

Json axReply(AXError error) { return Json{{"error", int32_t(error)}}; }

// Failures go out as the bare error number; a success has error 0 plus the value in the protocol's
// tagged form.
template <class T>
Json axReply(const AXResult<T>& result) {
  if (!result) return axReply(result.error());
  return Json{{"error", 0}, {"value", valueToJson(Value{*result})}};
}

// Wraps the bare JSON under a "range" key so that valueFromJson does the parsing, and gives
// nullopt when that fails.
std::optional<Range> rangeFromJson(const Json& json) {
  auto value = valueFromJson(Json{{"range", json}});
  if (!value) return std::nullopt;
  return *value->get<Range>();
}

// Subtracts instead of adding location and length, which could overflow. With size 5, location 3
// allows a length of up to 2, and location 5 with length 0 is a valid caret at the end.
bool validRange(const Range& range, size_t size) {
  return range.location >= 0 && range.length >= 0 && range.location <= int64_t(size) &&
         range.length <= int64_t(size) - range.location;
}

// A missing key and a value that is not a string both read as empty text.
std::string textOf(const Json& request, const char* key) {
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A text field's text and selection, as control requests on it answer.
Json fieldReply(const std::u16string& text, const Range& selection) {
  // The selection counts UTF-16 units of the stored text, not bytes of the converted string sent
  // beside it.
  return Json{{"ok", true}, {"text", fromUtf16(text)}, {"selection", Json::array({selection.location, selection.length})}};
}

}  // namespace

Json Desktop::ok() { return Json{{"ok", true}}; }
Json Desktop::refusal(std::string reason) { return Json{{"ok", false}, {"reason", std::move(reason)}}; }

// Handles one request and returns its reply together with the events it caused. The reply may
// carry a delay, and events name the connection they are meant for.
Desktop::Outcome Desktop::handle(ConnectionId from, const Json& request,
                                 std::vector<std::shared_ptr<SharedBytes>> received) {
  pending_.clear();
  Outcome outcome;
  if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
    outcome.reply = refusal("a request is an object with a string \"op\"");
    return outcome;
  }
  const std::string op = request["op"].get<std::string>();
  // Compared again after the request, so a state event goes out for a real change and not for a
  // control that sets the same values again.
  const auto stateBefore = std::make_tuple(front_, frontActive_, trusted_, apps_.count(front_));
  try {
    static const std::set<std::string, std::less<>> accessibilityOps = {
        "get", "getParameterized", "settable", "setValue",
        "observe", "addNotification", "releaseObserver"};
    if (accessibilityOps.count(op)) {
      outcome = accessibility(from, op, request);
      // Runs after the reply has been worked out, so the triggering request still sees the desktop
      // as it was before the scripted change.
      fireTriggers(request);
    } else if (auto handled = input(op, request, received)) {
      outcome = std::move(*handled);
    } else {
      outcome = control(op, request);
    }
  } catch (const Json::exception& error) {
    // Missing keys and wrong types throw from the JSON library anywhere below, so handlers can use
    // at() and get() without their own checks. Changes and events made before the throw remain.
    outcome = Outcome{refusal(std::string("malformed request: ") + error.what())};
  }
  if (std::make_tuple(front_, frontActive_, trusted_, apps_.count(front_)) != stateBefore) {
    // Queued last, so clients receive the notifications of this request before the new state.
    pending_.push_back(Event{everyone, stateEvent()});
  }
  outcome.events = std::move(pending_);
  pending_.clear();
  return outcome;
}

// Runs the first trigger, in the order they were added, whose keys all equal those of the request.
// A match of {"op":"get","attribute":"AXValue"} fits a get of that attribute on any element, as
// keys it leaves out are not compared. A null in the match also fits a key the request lacks.
void Desktop::fireTriggers(const Json& request) {
  for (auto trigger = triggers_.begin(); trigger != triggers_.end(); ++trigger) {
    bool matches = true;
    for (const auto& [key, value] : trigger->first.items()) matches = matches && request.value(key, Json()) == value;
    if (!matches) continue;
    // Taken out and erased before it runs, because the control may itself be a reset or a when,
    // which changes triggers_ and would invalidate the iterator.
    const Json then = std::move(trigger->second);
    triggers_.erase(trigger);  // once only
    // The reply is dropped, while events the control queues travel with the request that set it
    // off. Going straight to control means this step sets off no further trigger.
    control(then.at("op").get<std::string>(), then);
    return;
  }
}

// Reports front as 0 and active as false when no known application is in front, whatever
// frontActive_ holds.
core::Json Desktop::stateEvent() const {
  const bool front = front_ != 0 && apps_.count(front_);
  return Json{{"event", "state"}, {"front", front ? front_ : 0}, {"active", front && frontActive_}, {"trusted", trusted_}};
}

void Desktop::disconnected(ConnectionId connection) {
  std::erase_if(observers_, [&](const auto& entry) { return entry.second.connection == connection; });
}

// Answers the operations a client makes through the accessibility interface. Observer bookkeeping
// comes first and ignores delays; attribute operations then pass the timeout check before they
// touch the element.
Desktop::Outcome Desktop::accessibility(ConnectionId from, const std::string& op, const Json& request) {
  if (op == "observe") {
    const uint64_t id = request.at("observer").get<uint64_t>();
    // Keyed by connection and id, so two clients may use the same observer number. Observing again
    // under the same id replaces the record and drops its registrations.
    observers_[{from, id}] = ObserverRecord{from, request.at("pid").get<pid_t>(), {}};
    return {axReply(AXError::success)};
  }
  if (op == "releaseObserver") {
    observers_.erase({from, request.at("observer").get<uint64_t>()});
    return {Json::object()};
  }
  auto element = elementFromJson(request.at("element"));
  if (!element) return {axReply(AXError::illegalArgument)};
  if (op == "addNotification") {
    auto observer = observers_.find({from, request.at("observer").get<uint64_t>()});
    if (observer == observers_.end()) {
      return {axReply(AXError::invalidUIElementObserver)};
    }
    const std::string name = request.at("notification").get<std::string>();
    Node* node = find(*element);
    // An observer follows one process, so an element of another process is refused like one that
    // does not exist.
    if (!node || node->pid != observer->second.pid) return {axReply(AXError::invalidUIElement)};
    if (auto refused = node->refusedNotifications.find(name); refused != node->refusedNotifications.end()) {
      return {axReply(refused->second)};
    }
    observer->second.registrations.insert({{element->pid, element->node}, name});
    return {axReply(AXError::success)};
  }

  double timeout = request.value("timeout", 0.0);
  // A missing, zero or negative timeout means the default one.
  if (timeout <= 0) timeout = defaultMessagingTimeoutSeconds;
  const std::string attribute = request.at("attribute").get<std::string>();
  // Process 0 with node 0 is the system-wide element, which has no node and supports get alone.
  if (element->pid == 0 && element->node == 0) {
    if (op == "get") return {axReply(readSystemWide(attribute))};
    return {axReply(AXError::attributeUnsupported)};
  }
  Node* node = find(*element);
  if (!node) return {axReply(AXError::invalidUIElement)};
  const double delay = delayOf(*node, attribute);
  // A negative delay stands for an element that does not answer. With a delay of 3 and a timeout
  // of 1, the caller gets cannotComplete after 1 second. Returning here also means that a
  // timed-out write changes nothing.
  if (delay < 0 || delay > timeout) return {axReply(AXError::cannotComplete), timeout};

  Outcome outcome;
  outcome.delaySeconds = delay;
  if (op == "get") {
    outcome.reply = axReply(read(*node, attribute));
  } else if (op == "getParameterized") {
    auto parameter = valueFromJson(request.at("parameter"));
    outcome.reply = parameter ? axReply(readParameterized(*node, attribute, *parameter))
                              : axReply(AXError::illegalArgument);
  } else if (op == "settable") {
    outcome.reply = axReply(settable(*node, attribute));
  } else if (op == "setValue") {
    auto value = valueFromJson(request.at("value"));
    outcome.reply = axReply(value ? write(*node, attribute, *value) : AXError::illegalArgument);
  } else {
    outcome.reply = refusal("unknown op");
  }
  return outcome;
}

// Node 0 names the application itself, which leads to its root. Otherwise the process id must
// match the node's. A root addressed by its own id is refused, so an application has a single
// address and registrations made on it compare equal.
Desktop::Node* Desktop::find(const Element& element) {
  if (element.node == 0) {
    auto app = apps_.find(element.pid);
    return app == apps_.end() ? nullptr : &nodes_.at(app->second.root);
  }
  auto node = nodes_.find(element.node);
  if (node == nodes_.end() || node->second.pid != element.pid || node->second.application) return nullptr;
  return &node->second;
}

// The reverse of find: a root is given out as node 0, so its internal id stays hidden.
Element Desktop::elementOf(const Node& node) const {
  return Element{node.pid, node.application ? 0 : node.id};
}

double Desktop::delayOf(const Node& node, std::string_view attribute) const {
  double delay = 0;
  if (auto app = apps_.find(node.pid); app != apps_.end()) delay = app->second.delaySeconds;
  if (auto entry = node.overrides.find(attribute); entry != node.overrides.end()) {
    if (entry->second.delaySeconds < 0) return -1;
    delay = std::max(delay, entry->second.delaySeconds);
  }
  return delay;
}

// Focus stays hidden while the application still waits for its expose attribute to be written,
// even if an element has been focused.
std::optional<Element> Desktop::focusOf(const App& app) {
  if (!app.exposeAttribute.empty() || app.focused == 0) return std::nullopt;
  auto node = nodes_.find(app.focused);
  if (node == nodes_.end()) return std::nullopt;
  return elementOf(node->second);
}

// A focus set by the systemFocus control comes before the front application's, and is returned
// even when no application is active.
AXResult<Value> Desktop::readSystemWide(std::string_view attribute) {
  if (attribute == "AXRole") return Value{"AXSystemWide"};
  if (attribute != "AXFocusedUIElement") return core::unexpected(AXError::attributeUnsupported);
  if (systemFocus_) return Value{*systemFocus_};
  auto app = apps_.find(front_);
  if (app == apps_.end() || !frontActive_) return core::unexpected(AXError::noValue);
  auto focus = focusOf(app->second);
  if (!focus) return core::unexpected(AXError::noValue);
  return Value{*focus};
}

// Looks in three places in order: overrides, values computed from the node, then stored
// attributes. In an override an error beats a value, and an error of success falls through, so
// setting error 0 lifts an earlier error.
AXResult<Value> Desktop::read(Node& node, std::string_view attribute) {
  if (auto entry = node.overrides.find(attribute); entry != node.overrides.end()) {
    if (entry->second.error && *entry->second.error != AXError::success) {
      return core::unexpected(*entry->second.error);
    }
    if (entry->second.value) return *entry->second.value;
  }
  if (attribute == "AXRole") return Value{node.role};
  if (attribute == "AXParent") {
    // A root has no parent in the tree, so the attribute is unknown to it rather than empty.
    if (node.application) return core::unexpected(AXError::attributeUnsupported);
    auto parent = nodes_.find(node.parent);
    // The parent may be gone, since quitting removes nodes by process and a child can belong to
    // another one.
    if (parent == nodes_.end()) return core::unexpected(AXError::noValue);
    return Value{elementOf(parent->second)};
  }
  if (node.application && attribute == "AXFocusedUIElement") {
    auto focus = focusOf(apps_.at(node.pid));
    if (!focus) return core::unexpected(AXError::noValue);
    return Value{*focus};
  }
  if (node.text) {
    if (attribute == "AXValue") return Value{fromUtf16(node.value)};
    // Counts UTF-16 units, so a character outside the basic plane counts as 2.
    if (attribute == "AXNumberOfCharacters") return Value{int64_t(node.value.size())};
    if (attribute == "AXSelectedTextRange") return Value{node.selection};
    if (attribute == "AXSelectedTextRanges") return Value{ValueList{Value{node.selection}}};
    if (attribute == "AXSelectedText") {
      // Relies on the selection lying within the value: substr throws when the location is past
      // the end. Code that sets a selection therefore checks it with validRange or computes it
      // from the text.
      return Value{fromUtf16(std::u16string_view(node.value).substr(node.selection.location, node.selection.length))};
    }
  }
  // Builds an empty marker range, with both ends at the start of the caret node's selection. It is
  // worked out on each read, so it follows typing in that node; if the node is gone, the offset is
  // 0.
  if (node.caret != 0 && attribute == "AXSelectedTextMarkerRange") {
    auto caret = nodes_.find(node.caret);
    const int64_t offset = caret == nodes_.end() ? 0 : caret->second.selection.location;
    const TextMarker marker{node.caret, offset};
    return Value{TextMarkerRange{marker, marker}};
  }
  // Comes last, so a stored attribute cannot hide a computed one such as AXRole; an override can.
  if (auto stored = node.attributes.find(attribute); stored != node.attributes.end()) return stored->second;
  return core::unexpected(AXError::attributeUnsupported);
}

// Overrides apply as in read and do not look at the parameter, so one set value answers for every
// range or marker.
AXResult<Value> Desktop::readParameterized(Node& node, std::string_view attribute, const Value& parameter) {
  if (auto entry = node.overrides.find(attribute); entry != node.overrides.end()) {
    if (entry->second.error && *entry->second.error != AXError::success) {
      return core::unexpected(*entry->second.error);
    }
    if (entry->second.value) return *entry->second.value;
  }
  if (attribute == "AXStringForRange" && node.text) {
    const Range* range = parameter.get<Range>();
    if (!range || !validRange(*range, node.value.size())) return core::unexpected(AXError::illegalArgument);
    return Value{fromUtf16(std::u16string_view(node.value).substr(range->location, range->length))};
  }
  if (attribute == "AXUIElementForTextMarker") {
    const TextMarker* marker = parameter.get<TextMarker>();
    if (!marker) return core::unexpected(AXError::illegalArgument);
    // Looked up by node id alone; a marker names no process, and the answer carries the process of
    // the node found.
    auto target = nodes_.find(marker->node);
    if (target == nodes_.end()) return core::unexpected(AXError::noValue);
    return Value{elementOf(target->second)};
  }
  return core::unexpected(AXError::parameterizedAttributeUnsupported);
}

// The override decides first, then the writable text attributes. For the rest, a read tells an
// unknown attribute, which is an error, from one that exists but cannot be written, which is
// false. Other read errors also give false.
AXResult<bool> Desktop::settable(Node& node, std::string_view attribute) {
  if (auto entry = node.overrides.find(attribute); entry != node.overrides.end() && entry->second.settable) {
    return *entry->second.settable;
  }
  if (node.text && (attribute == "AXValue" || attribute == "AXSelectedText" || attribute == "AXSelectedTextRange")) {
    return true;
  }
  auto current = read(node, attribute);
  if (!current && current.error() == AXError::attributeUnsupported) return core::unexpected(AXError::attributeUnsupported);
  return false;
}

// Checks a scripted write error first, then a scripted refusal, so both apply to text attributes
// too. Text attributes are handled next, and other attributes must have been made settable.
AXError Desktop::write(Node& node, std::string_view attribute, const Value& value) {
  auto entry = node.overrides.find(attribute);
  if (entry != node.overrides.end()) {
    if (entry->second.setError) return *entry->second.setError;
    // An override that leaves settable unset does not equal false, so setting just a value or
    // delay does not block text writes.
    if (entry->second.settable == false) return AXError::attributeUnsupported;
  }
  if (node.text && attribute == "AXSelectedText") {
    const std::string* text = value.get<std::string>();
    if (!text) return AXError::illegalArgument;
    // Reports success although the text stays the same and no event is queued, to imitate an
    // application that accepts writes without applying them.
    if (!node.ignoresWrites) replaceSelection(node, toUtf16(*text));
    return AXError::success;
  }
  if (node.text && attribute == "AXValue") {
    const std::string* text = value.get<std::string>();
    if (!text) return AXError::illegalArgument;
    if (node.ignoresWrites) return AXError::success;
    // Selecting the whole text first lets replaceSelection overwrite it, which leaves the caret at
    // the end and queues the same notifications as typing.
    node.selection = Range{0, int64_t(node.value.size())};
    replaceSelection(node, toUtf16(*text));
    return AXError::success;
  }
  if (node.text && attribute == "AXSelectedTextRange") {
    const Range* range = value.get<Range>();
    if (!range || !validRange(*range, node.value.size())) return AXError::illegalArgument;
    node.selection = *range;
    notify(elementOf(node), "AXSelectedTextChanged");
    return AXError::success;
  }
  // Like most native applications, nothing takes an attribute it does not
  // know unless a test made it settable.
  if (entry == node.overrides.end() || entry->second.settable != true) return AXError::attributeUnsupported;
  node.attributes[std::string(attribute)] = value;
  // Reads prefer the override's value, so without this update a successful write would not show
  // when read back.
  if (entry != node.overrides.end() && entry->second.value) entry->second.value = value;
  if (node.application) {
    App& app = apps_.at(node.pid);
    // Writing true to the awaited attribute reveals the focus chosen by exposeOn. Clearing the
    // name makes this happen once. The attribute must first be made settable, or the check above
    // refuses the write.
    if (!app.exposeAttribute.empty() && attribute == app.exposeAttribute && value == Value{true}) {
      app.exposeAttribute.clear();
      app.focused = app.exposeFocus;
      notify(elementOf(node), "AXFocusedUIElementChanged");
    }
  }
  return AXError::success;
}

// Replaces the selected text and puts an empty selection after the insertion. With "hello",
// selection {1,3} and text "a", the value becomes "hao" and the selection {2,0}. The selection
// must already be in range, as replace throws if its location is past the end.
void Desktop::replaceSelection(Node& node, std::u16string_view text) {
  node.value.replace(node.selection.location, node.selection.length, text);
  node.selection = Range{node.selection.location + int64_t(text.size()), 0};
  notify(elementOf(node), "AXValueChanged");
  notify(elementOf(node), "AXSelectedTextChanged");
}

// Queues an event for each observer registered for exactly this element and name; registrations on
// a parent or on the application do not match. The events leave when handle returns.
void Desktop::notify(const Element& element, const std::string& notification) {
  for (const auto& [key, observer] : observers_) {
    if (!observer.registrations.count({{element.pid, element.node}, notification})) continue;
    pending_.push_back(Event{observer.connection,
                             Json{{"event", "notification"},
                                  {"observer", key.second},
                                  {"element", elementToJson(element)},
                                  {"notification", notification}}});
  }
}

// Returns the desktop to its starting state between scripts. Observers survive without their
// registrations, so clients must add them again. nextNode_ is left alone, so element ids from
// before the reset do not come to name new nodes.
void Desktop::reset() {
  apps_.clear();
  nodes_.clear();
  for (auto& [id, observer] : observers_) observer.registrations.clear();
  front_ = 0;
  frontActive_ = false;
  systemFocus_.reset();
  trusted_ = true;
  triggers_.clear();
  pasteboard_.reset();
  keyboard_.reset();
  screenCapture_ = Json::object();
  pickerAnswers_.clear();
  cameras_ = CameraDesk{};
  windowServer_.reset();
  session_ = SessionDesk{};
}

// The control table. Each row says which element its request acts on; the
// protocol's wording for each request is in sim/protocol.h.
std::span<const Desktop::ControlRow> Desktop::sessionControls() {
  // The middle column is the request key that holds the element to act on; empty means the handler
  // gets a null element.
  static const ControlRow rows[] = {
      {"reset", "", &Desktop::resetControl},
      {"trust", "", &Desktop::trustControl},
      {"when", "", &Desktop::whenControl},
  };
  return rows;
}

std::span<const Desktop::ControlRow> Desktop::applicationControls() {
  static const ControlRow rows[] = {
      {"app", "", &Desktop::appControl},
      {"quit", "", &Desktop::quitControl},
      {"front", "", &Desktop::frontControl},
      {"systemFocus", "", &Desktop::systemFocusControl},
      {"exposeOn", "", &Desktop::exposeOnControl},
  };
  return rows;
}

std::span<const Desktop::ControlRow> Desktop::elementControls() {
  // A caret request carries two elements: the row resolves the web area, and the handler looks up
  // "element" itself.
  static const ControlRow rows[] = {
      {"element", "parent", &Desktop::elementControl},
      {"focus", "element", &Desktop::focusControl},
      {"type", "element", &Desktop::typeControl},
      {"select", "element", &Desktop::selectControl},
      {"read", "element", &Desktop::readControl},
      {"set", "element", &Desktop::setControl},
      {"caret", "webArea", &Desktop::caretControl},
      {"ignoreWrites", "element", &Desktop::ignoreWritesControl},
      {"refuseNotification", "element", &Desktop::refuseNotificationControl},
  };
  return rows;
}

// Searches the groups in order and takes the first match, so an op must be unique across them.
const Desktop::ControlRow* Desktop::controlRow(std::string_view op) {
  for (const auto group : {sessionControls(), applicationControls(), elementControls(), inputControls(),
                           cameraControls(), screenCaptureControls(), windowServerControls(),
                           sessionDeskControls()}) {
    for (const ControlRow& row : group) {
      if (row.op == op) return &row;
    }
  }
  return nullptr;
}

// Finds the row and resolves its element before calling the handler. Handlers whose row names a
// key can therefore use the pointer without a null check.
Desktop::Outcome Desktop::control(const std::string& op, const Json& request) {
  const ControlRow* row = controlRow(op);
  if (!row) return {refusal("unknown op " + op)};
  Node* element = nullptr;
  if (!row->elementKey.empty()) {
    auto named = elementFromJson(request.at(row->elementKey));
    element = named ? find(*named) : nullptr;
    if (!element) return {refusal("no such element")};
  }
  return (this->*row->handler)(element, request);
}

Desktop::Outcome Desktop::resetControl(Node*, const Json&) {
  reset();
  return {ok()};
}

Desktop::Outcome Desktop::trustControl(Node*, const Json& request) {
  trusted_ = request.at("trusted").get<bool>();
  return {ok()};
}

// Checks just the shape of the scripted request. Its op is looked up when the trigger fires, and a
// refusal at that point reaches nobody.
Desktop::Outcome Desktop::whenControl(Node*, const Json& request) {
  const Json& match = request.at("request");
  const Json& then = request.at("then");
  if (!match.is_object() || !then.is_object() || !then.contains("op")) return {refusal("when needs two objects")};
  triggers_.emplace_back(match, then);
  return {ok()};
}

// Adds an application and its root node together, since find expects the root of a known
// application to be in nodes_. Process 0 is refused because it marks the system-wide element and
// an empty front.
Desktop::Outcome Desktop::appControl(Node*, const Json& request) {
  const pid_t pid = request.at("pid").get<pid_t>();
  if (pid <= 0) return {refusal("an application needs a process id above 0")};
  if (apps_.count(pid)) return {refusal("that process already has an application")};
  Node root;
  root.id = nextNode_++;
  root.pid = pid;
  root.application = true;
  root.role = "AXApplication";
  nodes_[root.id] = root;
  apps_[pid] = App{pid, root.id, 0, request.value("delay", 0.0), {}, 0};
  return {Json{{"ok", true}, {"element", elementToJson(Element{pid, 0})}}};
}

Desktop::Outcome Desktop::quitControl(Node*, const Json& request) {
  const pid_t pid = request.at("pid").get<pid_t>();
  if (!apps_.erase(pid)) return {refusal("no such application")};
  keyboard_.forget(pid);
  // Removes nodes by process, not by walking the tree, so children created under another process
  // id stay.
  std::erase_if(nodes_, [&](const auto& entry) { return entry.second.pid == pid; });
  if (front_ == pid) front_ = 0;
  return {ok()};
}

// Process 0 leaves no application in front. The previous one is told it was deactivated when a
// different process takes over, but not when the same one is set again.
Desktop::Outcome Desktop::frontControl(Node*, const Json& request) {
  const pid_t pid = request.at("pid").get<pid_t>();
  if (pid != 0 && !apps_.count(pid)) return {refusal("no such application")};
  if (front_ != 0 && front_ != pid && apps_.count(front_)) {
    notify(Element{front_, 0}, "AXApplicationDeactivated");
  }
  front_ = pid;
  frontActive_ = request.value("active", true);
  return {ok()};
}

Desktop::Outcome Desktop::systemFocusControl(Node*, const Json& request) {
  if (request.at("element").is_null()) {
    systemFocus_.reset();
  } else {
    // The element is not looked up in nodes_, so a script can point the focus at one that does not
    // exist.
    systemFocus_ = elementFromJson(request.at("element"));
    if (!systemFocus_) return {refusal("not an element")};
  }
  return {ok()};
}

// Hides the application's focus until a client writes true to the named attribute; write then
// makes this element the focused one.
Desktop::Outcome Desktop::exposeOnControl(Node*, const Json& request) {
  auto app = apps_.find(request.at("pid").get<pid_t>());
  auto focusElement = elementFromJson(request.at("focus"));
  Node* focus = focusElement ? find(*focusElement) : nullptr;
  if (app == apps_.end() || !focus) return {refusal("no such application or element")};
  app->second.exposeAttribute = request.at("attribute").get<std::string>();
  app->second.exposeFocus = focus->id;
  return {ok()};
}

// Builds the child completely and stores it at the end, so a refused request leaves no half-made
// element in the tree.
Desktop::Outcome Desktop::elementControl(Node* parent, const Json& request) {
  Node child;
  child.id = nextNode_++;
  // A child may belong to another process than its parent, as with content hosted by a separate
  // process.
  child.pid = request.contains("pid") ? request["pid"].get<pid_t>() : parent->pid;
  child.parent = parent->id;
  child.role = request.at("role").get<std::string>();
  child.text = isTextRole(child.role);
  if (request.contains("attributes")) {
    for (const auto& [name, json] : request["attributes"].items()) {
      auto value = valueFromJson(json);
      if (!value) return {refusal("bad value for " + name)};
      child.attributes[name] = *value;
    }
  }
  child.value = toUtf16(textOf(request, "text"));
  // By default the caret sits after the text: "abc" gives {3,0}.
  child.selection = Range{int64_t(child.value.size()), 0};
  if (request.contains("selection")) {
    auto range = rangeFromJson(request["selection"]);
    if (!range || !validRange(*range, child.value.size())) return {refusal("bad selection")};
    child.selection = *range;
  }
  const uint64_t id = child.id;
  // Taken before the move below, which empties the child.
  const Element element = elementOf(child);
  nodes_[id] = std::move(child);
  return {Json{{"ok", true}, {"element", elementToJson(element)}}};
}

// Focus belongs to the application of the element's own process, and the notification is sent on
// that application, not on the element.
Desktop::Outcome Desktop::focusControl(Node* element, const Json&) {
  auto app = apps_.find(element->pid);
  if (app == apps_.end()) return {refusal("no such application")};
  app->second.focused = element->id;
  notify(Element{element->pid, 0}, "AXFocusedUIElementChanged");
  return {ok()};
}

// Acts as a user typing: it skips overrides and ignoresWrites, so it changes even a field that
// ignores client writes.
Desktop::Outcome Desktop::typeControl(Node* field, const Json& request) {
  if (!field->text) return {refusal("not a text field")};
  replaceSelection(*field, toUtf16(request.at("text").get<std::string>()));
  return {fieldReply(field->value, field->selection)};
}

Desktop::Outcome Desktop::selectControl(Node* field, const Json& request) {
  if (!field->text) return {refusal("not a text field")};
  auto range = rangeFromJson(request.at("range"));
  if (!range || !validRange(*range, field->value.size())) return {refusal("bad range")};
  field->selection = *range;
  notify(elementOf(*field), "AXSelectedTextChanged");
  return {fieldReply(field->value, field->selection)};
}

// Returns the real text and selection, past any override, so a script can compare them with what
// clients are told.
Desktop::Outcome Desktop::readControl(Node* field, const Json&) {
  if (!field->text) return {refusal("not a text field")};
  return {fieldReply(field->value, field->selection)};
}

// Adds to an existing override: keys missing from the request keep their earlier settings, so a
// value and a delay can be set in separate requests.
Desktop::Outcome Desktop::setControl(Node* element, const Json& request) {
  Override& entry = element->overrides[request.at("attribute").get<std::string>()];
  if (request.contains("value")) {
    auto value = valueFromJson(request["value"]);
    if (!value) return {refusal("bad value")};
    entry.value = *value;
  }
  if (request.contains("error")) entry.error = AXError(request["error"].get<int32_t>());
  if (request.contains("settable")) entry.settable = request["settable"].get<bool>();
  if (request.contains("setError")) entry.setError = AXError(request["setError"].get<int32_t>());
  if (request.contains("delay")) entry.delaySeconds = request["delay"].get<double>();
  return {ok()};
}

Desktop::Outcome Desktop::caretControl(Node* webArea, const Json& request) {
  auto caretElement = elementFromJson(request.at("element"));
  Node* caret = caretElement ? find(*caretElement) : nullptr;
  if (!caret) return {refusal("no such element")};
  // Stores the id and not the offset, so later selection changes in that element show in the web
  // area's marker range.
  webArea->caret = caret->id;
  return {ok()};
}

Desktop::Outcome Desktop::ignoreWritesControl(Node* field, const Json&) {
  field->ignoresWrites = true;
  return {ok()};
}

// Affects later addNotification calls, which answer with this error; registrations already made
// keep receiving events.
Desktop::Outcome Desktop::refuseNotificationControl(Node* element, const Json& request) {
  element->refusedNotifications[request.at("notification").get<std::string>()] =
      AXError(request.at("error").get<int32_t>());
  return {ok()};
}

}  // namespace desk::sim
