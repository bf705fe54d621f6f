// "paste": the synthetic Command-V into a target that takes text only by
// paste, once the clipboard is proven to hold the guardian's content, and
// the watch for the text in the field afterwards.
#include <algorithm>

#include "platform/desk/text.h"
#include "textrelay/limits.h"
#include "textrelay/relay.h"
#include "textrelay/replies.h"

namespace textrelay {
namespace {

constexpr int64_t confirmationPollNanoseconds = 10'000'000;
constexpr int64_t confirmationPasses = pasteConfirmation / confirmationPollNanoseconds;

}  // namespace

core::Json Relay::paste(const PasteRequest& request) {
  if (!pasteTarget_ || pasteTarget_->saved.token != request.ticket) return refused("stale-token");
  // From here the pending paste is used up, whatever the outcome.
  PasteTarget pending = std::move(*pasteTarget_);
  pasteTarget_.reset();
  struct Retire {
    Relay& relay;
    Target& target;
    ~Retire() { relay.retire(target); }
  } retireOnExit{*this, pending.saved};

  auto source = paste_.keyEvents.createEventSource(desk::EventSourceState::privateState);
  if (!source) return refused("unavailable");
  if (auto reason = validate(pending.saved)) return refused(*reason);
  auto layout = paste_.inputSources.currentKeyboardLayout();
  const std::optional<uint16_t> key = layout ? pasteKey(paste_.inputSources, *layout) : std::nullopt;
  if (!key) return refused("unsupported-target");
  auto down = paste_.keyEvents.createKeyboardEvent(source.get(), *key, true);
  auto up = paste_.keyEvents.createKeyboardEvent(source.get(), *key, false);
  if (!down || !up) return refused("unavailable");
  desk::KeyEvents::setFlags(*down, desk::eventFlagMaskCommand);
  desk::KeyEvents::setFlags(*up, 0);

  // Nothing has reached the target yet: too little time left (or a clock
  // that cannot be read), or a clipboard that no longer holds the guardian's
  // content, is a plain refusal.
  const std::optional<int64_t> checkedAt = clock_.nowNanoseconds();
  if (!checkedAt || uint64_t(std::max<int64_t>(*checkedAt, 0)) + pasteWindow >= request.expiresAt ||
      !ownsClipboard(paste_.pasteboard, request.marker, request.changeCount)) {
    return refused("clipboard-changed");
  }
  paste_.keyEvents.postToPid(pending.saved.identity.pid, *down);
  paste_.keyEvents.postToPid(pending.saved.identity.pid, *up);

  // The keystroke is on its way: from here every doubt is "uncertain". The
  // pass count bounds the watch even on a clock that stops answering.
  const int64_t deadline = now() + pasteConfirmation;
  for (int64_t pass = 0; ownsClipboard(paste_.pasteboard, request.marker, request.changeCount); ++pass) {
    if (confirmsPastedText(pending.saved, pending.text)) return {{"status", "inserted"}};
    clock_.sleepFor(confirmationPollNanoseconds);
    if (now() > deadline || pass >= confirmationPasses || processes_.parentPid() != ownerPid_) break;
  }
  return unknown();
}

bool Relay::confirmsPastedText(const Target& target, std::string_view text) {
  // The caret right after the text, focus and identity unchanged: the
  // checks of a direct write, before and after reading the text back.
  if (!delivered(target, text)) return false;
  const int64_t units = desk::utf16Length(text);
  auto pasted = ax_.copyParameterizedAttributeValue(target.element, "AXStringForRange",
                                                    desk::Value{desk::Range{target.selection.location, units}});
  if (!pasted || !pasted->get<std::string>() || *pasted->get<std::string>() != text) return false;
  return delivered(target, text);
}

}  // namespace textrelay
