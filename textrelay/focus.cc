// Focus discovery, capture, and the checks a target must pass before and
// after text is written.
#include "core/uuid.h"
#include "platform/desk/text.h"
#include "textrelay/limits.h"
#include "textrelay/relay.h"
#include "textrelay/replies.h"

namespace textrelay {
namespace {

using desk::AXError;
using desk::Element;

constexpr double applicationTimeoutSeconds = 0.5;
constexpr double systemWideTimeoutSeconds = 0.25;
constexpr double exposureTimeoutSeconds = 0.1;
// Two bounds for one wait: the clock ends it after 3 s, and the pass count ends it even if the
// clock stands still, after at most 160 x 0.02 = 3.2 s of run-loop waiting.
constexpr int64_t focusWaitNanoseconds = 3'000'000'000;
constexpr int focusWaitPasses = 160;
constexpr double focusWaitPassSeconds = 0.02;

}  // namespace

// Handles queued sources without waiting, which is when observer callbacks get to set
// targetChanged_. The 64th handled source in a row also sets the flag and returns, perhaps with
// more still queued, so callers must read the flag afterwards.
void Relay::drainRunLoop() {
  for (int passes = 0; ax_.runLoop(0) == desk::RunLoopResult::handledSource;) {
    if (++passes == maximumDrainPasses) {
      targetChanged_ = true;
      return;
    }
  }
}

std::optional<desk::RunningApplication> Relay::activeFrontmost() {
  auto front = workspace_.frontmostApplication();
  if (!front || !front->active || front->pid <= 0) return std::nullopt;
  return front;
}

// Asks the frontmost application for its focus. An absent value and one that is not an element
// both give nullopt. The element's own pid is not compared here; readyFocus and captureFocus do
// that.
std::optional<Element> Relay::focused() {
  auto front = activeFrontmost();
  if (!front) return std::nullopt;
  Element application = ax_.applicationElement(front->pid);
  desk::Accessibility::setMessagingTimeout(application, applicationTimeoutSeconds);
  auto focus = ax_.copyAttributeValue(application, "AXFocusedUIElement");
  if (!focus || !focus->get<Element>()) return std::nullopt;
  return *focus->get<Element>();
}

// True only on positive evidence that a third process holds the system-wide focus. A query that
// fails or times out gives false and so blocks nothing.
bool Relay::focusElsewhere(pid_t pid) {
  // A fresh handle each time, so the system-wide timeout goes back to the
  // default without a reset.
  Element systemWide = ax_.systemWideElement();
  desk::Accessibility::setMessagingTimeout(systemWide, systemWideTimeoutSeconds);
  auto focus = ax_.copyAttributeValue(systemWide, "AXFocusedUIElement");
  if (!focus || !focus->get<Element>()) return false;
  auto owner = ax_.pid(*focus->get<Element>());
  // The host's own focus does not count. With pid 500 and owner 300, focus in 500 or 300 gives
  // false, and focus in 700 gives true.
  return owner && *owner > 0 && *owner != pid && *owner != ownerPid_;
}

// In native content the focused element must be the target itself. In web content the application
// reports the web area as focused, so that is compared first and the field is then found again
// from the caret.
bool Relay::focusHolds(const Element& element, const std::optional<Element>& webArea, pid_t pid) {
  auto focus = focused();
  if (!focus || focusElsewhere(pid)) return false;
  if (!webArea) return *focus == element;
  if (!(*focus == *webArea)) return false;
  auto caret = inspector_.caretField(*webArea, pid);
  return caret && *caret == element;
}

// Negative start times are rejected because insert() later casts both to uint64_t, where -1 would
// become a huge number.
std::optional<proc::ProcessIdentity> Relay::liveIdentity(pid_t pid) {
  auto identity = processes_.identity(pid);
  // A zombie has ended: its pid no longer names a process that can take text.
  if (!identity || identity->zombie || identity->startSeconds < 0 || identity->startMicroseconds < 0) {
    return std::nullopt;
  }
  return std::move(*identity);
}

// The pid alone is not enough: the system can give it to a new process once the old one has ended.
// The identity is therefore read again and compared.
bool Relay::stillRuns(const proc::ProcessIdentity& identity) {
  auto now = liveIdentity(identity.pid);
  return now && now->sameProcess(identity);
}

bool Relay::sameApplication(const proc::ProcessIdentity& identity) {
  auto front = workspace_.frontmostApplication();
  if (!front || !front->active || front->pid != identity.pid) return false;
  return stillRuns(identity);
}

// An empty result means "not yet", not a refusal: captureFocus tries once at once and then again
// on every pass of its wait. When there is a value it is a Captured.
std::optional<CaptureFocus> Relay::readyFocus(const proc::ProcessIdentity& identity) {
  if (!sameApplication(identity)) return std::nullopt;
  auto focus = focused();
  if (!focus) return std::nullopt;
  auto pid = ax_.pid(*focus);
  if (!pid || *pid != identity.pid) return std::nullopt;
  // The focused element is asked under the application's 0.5 s, as capture
  // asks it later: an element fresh from the application has only the
  // system's default of several seconds.
  Element target = *focus;
  desk::Accessibility::setMessagingTimeout(target, applicationTimeoutSeconds);
  auto roleValue = ax_.copyAttributeValue(target, "AXRole");
  if (!roleValue || !roleValue->get<std::string>()) return std::nullopt;
  const std::string& role = *roleValue->get<std::string>();
  Captured candidate{*focus, std::nullopt};
  if (role == "AXWebArea") {
    auto caret = inspector_.caretField(*focus, identity.pid);
    if (!caret) return std::nullopt;
    // Keeps both elements: the caret's field receives the text, and the web area is what
    // focusHolds later compares with the reported focus.
    candidate = Captured{*caret, *focus};
  } else if (!listed(textRoles, role) && !listed(controlRoles, role)) {
    return std::nullopt;  // focus has not settled on anything that takes input
  }
  // The role read and the caret walk are calls to the application that take time, so the user may
  // have switched away since the first check.
  if (!sameApplication(identity)) return std::nullopt;
  return candidate;
}

// Works in stages: take a focus that is ready, otherwise ask the application to expose its tree,
// wait for a usable focus if it responded, and finally hand over whatever has focus. The identity
// read at the start is checked again between stages, so a switch of application ends in
// "target-changed".
CaptureFocus Relay::captureFocus() {
  auto front = activeFrontmost();
  if (!front) return Refused{"no-target"};
  auto identity = liveIdentity(front->pid);
  if (!identity) return Refused{"no-target"};
  if (focusElsewhere(identity->pid)) return Refused{"no-target"};
  if (auto ready = readyFocus(*identity)) return *ready;
  if (!sameApplication(*identity)) return Refused{"target-changed"};
  if (!ax_.isProcessTrusted()) return Refused{"accessibility-denied"};

  // Applications that build their tree only on demand expose it when asked;
  // the attributes are set and never reset.
  Element application = ax_.applicationElement(identity->pid);
  desk::Accessibility::setMessagingTimeout(application, exposureTimeoutSeconds);
  // These results mean that the application replied, even if only to say no. With any other error
  // no further attribute is tried and no wait follows.
  const auto answered = [](AXError error) {
    return error == AXError::success || error == AXError::notImplemented || error == AXError::attributeUnsupported;
  };
  bool wait = false;
  const AXError manual = ax_.setAttributeValue(application, "AXManualAccessibility", desk::Value{true});
  if (manual == AXError::success) {
    wait = true;
  } else if (answered(manual) && sameApplication(*identity) && ax_.isProcessTrusted()) {
    // Reached only when the first attribute got a reply other than success. The second is set only
    // if it reports itself settable.
    auto settable = ax_.isAttributeSettable(application, "AXEnhancedUserInterface");
    if (settable && *settable && sameApplication(*identity) && ax_.isProcessTrusted()) {
      wait = answered(ax_.setAttributeValue(application, "AXEnhancedUserInterface", desk::Value{true}));
    }
  }

  if (wait) {
    // Each pass tries the focus before it looks at the deadline, so even a late pass gets its
    // attempt. The run loop then turns for up to 20 ms before the next one.
    const int64_t deadline = now() + focusWaitNanoseconds;
    for (int pass = 0; pass < focusWaitPasses; ++pass) {
      if (!sameApplication(*identity)) return Refused{"target-changed"};
      if (!ax_.isProcessTrusted()) return Refused{"accessibility-denied"};
      if (auto ready = readyFocus(*identity)) return *ready;
      if (now() > deadline) break;
      ax_.runLoop(focusWaitPassSeconds);
    }
  }

  if (!sameApplication(*identity)) return Refused{"target-changed"};
  auto focus = focused();
  if (!focus) return Refused{"no-target"};
  auto pid = ax_.pid(*focus);
  // The role is not checked here, so an unlisted element or a web area without a usable caret is
  // passed on as it is, and capture() finds the reason to refuse it.
  if (pid && *pid == identity->pid && sameApplication(*identity)) return Captured{*focus, std::nullopt};
  return Refused{"target-changed"};
}

// The callback holds `this`, so the observer must not outlive the Relay. It only raises
// targetChanged_; nothing is decided until capture() or validate() drains the run loop and reads
// the flag. The source joins the run loop only after the registrations have succeeded.
std::unique_ptr<desk::Observer> Relay::observe(pid_t pid, const Element& element) {
  auto observer = ax_.createObserver(pid, [this](const Element&, const std::string&) { targetChanged_ = true; });
  if (!observer) return nullptr;
  Element application = ax_.applicationElement(pid);
  desk::Accessibility::setMessagingTimeout(application, applicationTimeoutSeconds);
  const std::vector<std::pair<Element, std::string_view>> registrations = {
      {element, "AXValueChanged"},
      {element, "AXSelectedTextChanged"},
      {application, "AXFocusedUIElementChanged"},
      {application, "AXApplicationDeactivated"},
  };
  if ((*observer)->addNotifications(registrations) != AXError::success) return nullptr;
  (*observer)->addRunLoopSource();
  return std::move(*observer);
}

// Reads everything about the target first, then confirms focus and process, and only then starts
// observing. The final drain picks up notifications that came in since the registration, and a
// change drops the new target before its token is handed out.
core::Json Relay::capture() {
  clearTarget();
  targetChanged_ = false;
  if (!ax_.isProcessTrusted()) return refused("accessibility-denied");
  drainRunLoop();
  if (targetChanged_) return refused("target-changed");

  CaptureFocus found = captureFocus();
  if (auto* refusal = std::get_if<Refused>(&found)) return refused(refusal->reason);
  Captured captured = std::get<Captured>(found);
  Element element = captured.element;
  desk::Accessibility::setMessagingTimeout(element, applicationTimeoutSeconds);

  if (auto reason = inspector_.eligibility(element)) return refused(*reason);
  auto route = inspector_.writeRoute(element);
  if (!route) return refused("unsupported-write-route");
  auto pid = ax_.pid(element);
  std::optional<proc::ProcessIdentity> identity;
  // The identity stays empty without a valid pid, so the later uses of *pid are reached only when
  // it was read.
  if (pid && *pid >= 1) identity = liveIdentity(*pid);
  if (!identity) return refused("unsupported-target");
  auto selection = inspector_.selection(element);
  if (!selection) return refused("unsupported-selection");
  if (!focusHolds(element, captured.webArea, *pid) || !stillRuns(*identity)) {
    return refused("target-changed");
  }
  auto observer = observe(*pid, element);
  if (!observer) return refused("unsupported-observer");

  const std::string token = core::Uuid::random().text();
  target_ = Target{token, element, *identity, *selection, now(), std::move(observer), std::move(*route),
                   FocusRoute{captured.webArea}};
  drainRunLoop();
  if (targetChanged_) {
    clearTarget();
    return refused("target-changed");
  }
  return {{"status", "captured"}, {"token", token}};
}

// Repeats the checks of capture() and compares the results with what was stored. insert() runs it
// before reading the preceding character and again just before a direct write; paste() runs it
// before the keystroke.
std::optional<std::string> Relay::validate(Target& target) {
  drainRunLoop();
  // The same as age >= lease: 599,999,999,999 ns still passes and 600,000,000,000 ns has expired.
  if (now() - target.capturedAt > leaseNanoseconds - 1) return std::string("target-expired");
  if (!ax_.isProcessTrusted()) return std::string("accessibility-denied");
  if (!stillRuns(target.identity)) return std::string("target-gone");
  if (!focusHolds(target.element, target.focus.webArea, target.identity.pid)) return std::string("target-changed");
  desk::Accessibility::setMessagingTimeout(target.element, applicationTimeoutSeconds);
  if (auto reason = inspector_.eligibility(target.element)) return reason;
  auto route = inspector_.writeRoute(target.element);
  if (!route) return std::string("unsupported-write-route");
  if (!Inspector::matches(*route, target.route)) return std::string("target-changed");
  auto selection = inspector_.selection(target.element);
  if (!selection) return std::string("unsupported-selection");
  // Compared before targetChanged_ is read, so typing is reported by its own reason: a caret
  // captured at {5, 0} stands at {6, 0} after one character.
  if (*selection != target.selection) return std::string("selection-changed");
  drainRunLoop();
  if (targetChanged_) return std::string("target-changed");
  // The host has gone when the service was re-parented.
  if (ownerPid_ < 2 || processes_.parentPid() != ownerPid_) return std::string("target-gone");
  return std::nullopt;
}

// Proves a write by where the caret ends up. From a selection at 5, " world" has 6 UTF-16 units,
// so the caret must be at {11, 0}; the old selection length drops out because the text replaced
// it. targetChanged_ is not consulted, since the write itself changes the value and selection
// being observed.
bool Relay::delivered(const Target& target, std::string_view text) {
  auto selection = inspector_.selection(target.element);
  if (!selection) return false;
  const int64_t units = desk::utf16Length(text);
  // Keeps the addition in the next line from overflowing int64_t.
  if (target.selection.location > INT64_MAX - units) return false;
  if (*selection != desk::Range{target.selection.location + units, 0}) return false;
  return focusHolds(target.element, target.focus.webArea, target.identity.pid) && stillRuns(target.identity);
}

}  // namespace textrelay
