#include "textrelay/clipboard.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "textrelay/limits.h"

namespace textrelay {
namespace {

bool typesV(desk::InputSources& sources, const desk::KeyLayoutData& data, uint16_t keyCode) {
  uint32_t deadKeyState = 0;
  const desk::KeyTranslation typed =
      desk::keyTranslate(data, keyCode, desk::KeyAction::down, desk::commandKeyState, sources.keyboardType(),
                         desk::translateNoDeadKeys, deadKeyState, 4);
  return typed.status == desk::TranslateStatus::ok && deadKeyState == 0 && typed.units.size() == 1 &&
         (typed.units[0] | 0x20) == u'v';
}

bool promised(std::string_view type) {
  std::string lower(type);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return lower.find("promise") != std::string::npos;
}

}  // namespace

std::optional<uint16_t> pasteKey(desk::InputSources& sources, const desk::KeyboardLayout& layout) {
  const desk::KeyLayoutData& data = layout.unicodeKeyLayoutData;
  if (!data || data->size() < 40) return std::nullopt;
  if (typesV(sources, data, ansiVKeyCode)) return ansiVKeyCode;
  for (uint16_t keyCode = 0; keyCode < 128; ++keyCode) {
    if (typesV(sources, data, keyCode)) return keyCode;
  }
  return std::nullopt;
}

bool ownsClipboard(desk::Pasteboard& pasteboard, std::string_view marker, uint64_t changeCount) {
  const auto same = [&] {
    const int64_t count = pasteboard.changeCount();
    return count >= 0 && uint64_t(count) == changeCount;
  };
  if (!same()) return false;
  const auto found = pasteboard.string(markerType);
  return found && *found == marker && same();
}

std::optional<std::vector<desk::PasteboardItem>> clipboardSnapshot(desk::Pasteboard& pasteboard) {
  auto items = pasteboard.items();
  if (!items || items->size() > maximumSnapshotItems) return std::nullopt;
  for (const desk::PasteboardItem& item : *items) {
    for (const auto& entry : item.entries()) {
      if (listed(protectedClipboardTypes, entry.type)) return std::nullopt;
    }
  }
  std::vector<desk::PasteboardItem> snapshot;
  size_t types = 0;
  uint64_t bytes = 0;
  for (desk::PasteboardItem& item : *items) {
    if (item.entries().empty()) return std::nullopt;
    desk::PasteboardItem copy;
    for (auto& entry : item.entries()) {
      if (types == maximumSnapshotTypes) return std::nullopt;
      if (promised(entry.type)) return std::nullopt;
      if (!entry.data) return std::nullopt;
      const uint64_t length = entry.data->size();
      if (length > maximumSnapshotBytes - bytes) return std::nullopt;
      // The data read is this snapshot's own: it moves into the copy.
      if (!copy.setData(entry.type, std::move(*entry.data))) return std::nullopt;
      bytes += length;
      ++types;
    }
    snapshot.push_back(std::move(copy));
  }
  return snapshot;
}

}  // namespace textrelay
