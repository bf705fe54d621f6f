// The clipboard questions that the service's paste and the guardian share:
// which key types "v", whether the pasteboard still holds the guardian's
// content, and a copy of the user's clipboard. Each asks the desk afresh;
// nothing is kept. Call from one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desk/input_source.h"
#include "platform/desk/key_event.h"
#include "platform/desk/pasteboard.h"

namespace textrelay {

// What a paste needs of the desk besides Accessibility.
struct PasteDesk {
  desk::Pasteboard& pasteboard;
  desk::InputSources& inputSources;
  desk::KeyEvents& keyEvents;
};

// The ANSI V key, tried first.
inline constexpr uint16_t ansiVKeyCode = 9;

// The virtual key code that types "v" (or "V") with Command held under
// `layout`; absent when no key does or the layout has no usable data.
std::optional<uint16_t> pasteKey(desk::InputSources& sources, const desk::KeyboardLayout& layout);

// True when the pasteboard's change count is `changeCount`, its string for
// markerType is `marker`, and the count read once more is still the same.
bool ownsClipboard(desk::Pasteboard& pasteboard, std::string_view marker, uint64_t changeCount);

// Most the snapshot takes: items, types over all items, bytes over all types.
inline constexpr size_t maximumSnapshotItems = 64;
inline constexpr size_t maximumSnapshotTypes = 128;
inline constexpr uint64_t maximumSnapshotBytes = 67'108'864;

// A copy of every item of the pasteboard, or absent when it must not
// (concealed or transient content, promised data) or cannot be copied
// (unreadable, over a limit). An empty pasteboard gives an empty snapshot.
std::optional<std::vector<desk::PasteboardItem>> clipboardSnapshot(desk::Pasteboard& pasteboard);

}  // namespace textrelay
