// "insert": the text checks, the spacing rule, and delivery by direct write
// or the hand-over to the paste path.
#include "textrelay/limits.h"
#include "textrelay/relay.h"
#include "textrelay/replies.h"
#include "textrelay/text_rules.h"

namespace textrelay {

core::Json Relay::insert(const std::string& token, std::string text) {
  if (!target_ || target_->token != token) return refused("stale-token");
  // From here the target is used up, whatever the outcome.
  Target target = std::move(*target_);
  target_.reset();
  struct Retire {
    Relay& relay;
    Target* target;
    ~Retire() {
      if (target) relay.retire(*target);
    }
  } retireOnExit{*this, &target};

  if (text.empty() || text.size() > maximumText || text.find('\0') != std::string::npos) {
    return refused("invalid-text");
  }
  if (auto reason = validate(target)) return refused(*reason);

  bool space = false;
  if (target.selection.location >= 1 && text.size() < maximumText) {
    auto previous = ax_.copyParameterizedAttributeValue(
        target.element, "AXStringForRange", desk::Value{desk::Range{target.selection.location - 1, 1}});
    if (previous && previous->get<std::string>() && joinsWithSpace(*previous->get<std::string>(), text)) {
      text.insert(text.begin(), ' ');
      space = true;
    }
  }

  if (target.route.capability == WriteCapability::direct) {
    if (auto reason = validate(target)) return refused(*reason);
    // Once the selected text has been set, the text may or may not be in the field.
    if (ax_.setAttributeValue(target.element, "AXSelectedText", desk::Value{text}) != desk::AXError::success) {
      return unknown();
    }
    return delivered(target, text) ? core::Json{{"status", "inserted"}} : unknown();
  }

  if (!safePasteText(text)) return refused("invalid-text");
  core::Json reply{{"status", "paste-required"},
                   {"ticket", target.token},
                   {"pid", target.identity.pid},
                   {"space", space},
                   {"startSeconds", uint64_t(target.identity.startSeconds)},
                   {"startMicros", uint64_t(target.identity.startMicroseconds)}};
  // The pending paste still depends on the observer: it stays on the run loop.
  retireOnExit.target = nullptr;
  pasteTarget_ = PasteTarget{std::move(target), std::move(text)};
  return reply;
}

}  // namespace textrelay
