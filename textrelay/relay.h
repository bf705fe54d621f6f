// Relay: the service's state (the target slots, the change flag, the owner)
// and the handlers behind its requests. Each handler returns the reply object
// (without "id") and never fails: refusals are replies.
//
// Single-threaded: the observer callback runs on the same thread, only while a
// handler runs the run loop, and only sets targetChanged.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/clock.h"
#include "core/json.h"
#include "platform/desk/accessibility.h"
#include "platform/desk/workspace.h"
#include "platform/proc/process_identities.h"
#include "textrelay/clipboard.h"
#include "textrelay/element_checks.h"
#include "textrelay/request.h"
#include "textrelay/target.h"

namespace textrelay {

struct Captured {
  desk::Element element;
  std::optional<desk::Element> webArea;
};
struct Refused {
  std::string reason;
};
using CaptureFocus = std::variant<Captured, Refused>;

class Relay {
 public:
  Relay(desk::Accessibility& accessibility, desk::Workspace& workspace, proc::ProcessIdentities& processes,
        core::Clock& clock, PasteDesk paste);
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay() { clearTarget(); }

  core::Json handle(const Request& request);

  core::Json permission();
  core::Json capture();
  core::Json insert(const std::string& token, std::string text);
  core::Json paste(const PasteRequest& request);
  core::Json release(const std::string& token);
  void clearTarget();

  bool hasTarget() const { return target_.has_value(); }
  bool hasPasteTarget() const { return pasteTarget_.has_value(); }

 private:
  // Focus discovery and the target checks.
  std::optional<desk::Element> focused();
  bool focusElsewhere(pid_t pid);
  bool focusHolds(const desk::Element& element, const std::optional<desk::Element>& webArea, pid_t pid);
  // The identity of `pid` while it names a process that can take text.
  std::optional<proc::ProcessIdentity> liveIdentity(pid_t pid);
  // Whether the process `identity` names still runs under its pid.
  bool stillRuns(const proc::ProcessIdentity& identity);
  // ns of monotonic uptime; the real clock never fails a reading, and 0 in
  // place of one keeps every wait bounded by its pass count.
  int64_t now() { return clock_.nowNanoseconds().value_or(0); }
  bool sameApplication(const proc::ProcessIdentity& identity);
  std::optional<CaptureFocus> readyFocus(const proc::ProcessIdentity& identity);
  CaptureFocus captureFocus();
  std::unique_ptr<desk::Observer> observe(pid_t pid, const desk::Element& element);
  std::optional<std::string> validate(Target& target);
  bool delivered(const Target& target, std::string_view text);
  bool confirmsPastedText(const Target& target, std::string_view text);

  void drainRunLoop();
  void retire(Target& target);
  std::optional<desk::RunningApplication> activeFrontmost();

  desk::Accessibility& ax_;
  desk::Workspace& workspace_;
  proc::ProcessIdentities& processes_;
  core::Clock& clock_;
  PasteDesk paste_;
  Inspector inspector_;
  const pid_t ownerPid_;
  std::optional<Target> target_;
  std::optional<PasteTarget> pasteTarget_;
  bool targetChanged_ = false;
};

}  // namespace textrelay
