// Pasteboard: the general pasteboard that every application of the desktop
// shares. Its contents are an ordered list of items, each an ordered list of
// (type, data) entries; its change count grows with every change of the
// contents, so a reader that saw count n and sees n again knows that nothing
// changed between its two looks.
//
// Threading: one thread per Pasteboard object. Other processes change the
// same pasteboard at any time: every answer is a fresh look, never a cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desk {

// The plain string type, as every application reads and writes text.
inline constexpr std::string_view pasteboardTypeString = "public.utf8-plain-text";

// One item: its types in order, each with its bytes. Data that the item only
// promises (an application would make it on request) has no bytes here.
class PasteboardItem {
 public:
  struct Entry {
    std::string type;
    std::optional<std::string> data;  // absent: promised, not readable now
    bool operator==(const Entry&) const = default;
  };

  // Adds data under a new type, or replaces the data of a type the item has.
  // An empty type name is refused.
  bool setData(std::string type, std::string data);
  bool setString(std::string type, std::string text) { return setData(std::move(type), std::move(text)); }
  void setPromised(std::string type);

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }
  // The data of `type`, or absent when the item lacks it or only promises it.
  const std::string* data(std::string_view type) const;

  bool operator==(const PasteboardItem&) const = default;

 private:
  std::vector<Entry> entries_;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  virtual int64_t changeCount() = 0;
  // Every item with its data; absent when the contents cannot be read.
  virtual std::optional<std::vector<PasteboardItem>> items() = 0;
  // The data of `type` in the first item that has it, as UTF-8 text; absent
  // when no item has it or it is not valid UTF-8.
  virtual std::optional<std::string> string(std::string_view type) = 0;
  // Empties the pasteboard and returns the new change count.
  virtual int64_t clearContents() = 0;
  // Empties the pasteboard for contents that this machine alone may see (no
  // sharing with other devices) and returns the new change count.
  virtual int64_t prepareForNewContents(bool currentHostOnly) = 0;
  // Appends the items; false when the pasteboard refused them (nothing added).
  virtual bool writeObjects(const std::vector<PasteboardItem>& items) = 0;
};

}  // namespace desk
