#include "textrelay/relay.h"

#include "textrelay/replies.h"

namespace textrelay {

Relay::Relay(desk::Accessibility& accessibility, desk::Workspace& workspace, proc::ProcessIdentities& processes,
             core::Clock& clock, PasteDesk paste)
    : ax_(accessibility),
      workspace_(workspace),
      processes_(processes),
      clock_(clock),
      paste_(paste),
      inspector_(accessibility, clock),
      ownerPid_(processes.parentPid()) {}

core::Json Relay::handle(const Request& request) {
  struct Visitor {
    Relay& relay;
    core::Json operator()(const PermissionRequest&) const { return relay.permission(); }
    core::Json operator()(const CaptureRequest&) const { return relay.capture(); }
    core::Json operator()(const InsertRequest& insert) const { return relay.insert(insert.token, insert.text); }
    core::Json operator()(const PasteRequest& paste) const { return relay.paste(paste); }
    core::Json operator()(const ReleaseRequest& release) const { return relay.release(release.token); }
  };
  return std::visit(Visitor{*this}, request.operation);
}

core::Json Relay::permission() {
  return {{"status", "permission"}, {"accessibility", ax_.isProcessTrusted() ? "granted" : "denied"}};
}

core::Json Relay::release(const std::string& token) {
  if ((target_ && target_->token == token) || (pasteTarget_ && pasteTarget_->saved.token == token)) clearTarget();
  return {{"status", "released"}};
}

void Relay::retire(Target& target) {
  if (target.observer) target.observer->removeRunLoopSource();
}

void Relay::clearTarget() {
  if (target_) retire(*target_);
  target_.reset();
  if (pasteTarget_) retire(pasteTarget_->saved);
  pasteTarget_.reset();
}

}  // namespace textrelay
