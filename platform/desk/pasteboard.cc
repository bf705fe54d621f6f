/*
 * Edits and looks up an item's entries by a linear search on the type name; these methods append
 * unknown types at the end and update known ones in place.
 */
#include "platform/desk/pasteboard.h"

namespace desk {

bool PasteboardItem::setData(std::string type, std::string data) {
  if (type.empty()) return false;
  for (Entry& entry : entries_) {
    if (entry.type == type) {
      entry.data = std::move(data);
      return true;
    }
  }
  entries_.push_back(Entry{std::move(type), std::move(data)});
  return true;
}

void PasteboardItem::setPromised(std::string type) {
  for (Entry& entry : entries_) {
    if (entry.type == type) {
      // Drops the bytes but keeps the type's position.
      entry.data.reset();
      return;
    }
  }
  entries_.push_back(Entry{std::move(type), std::nullopt});
}

const std::string* PasteboardItem::data(std::string_view type) const {
  for (const Entry& entry : entries_) {
    if (entry.type == type) return entry.data ? &*entry.data : nullptr;
  }
  return nullptr;
}

}  // namespace desk
