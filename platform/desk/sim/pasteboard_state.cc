/*
 * Keeps the pasteboard as items of typed entries, each pointing at a slice of a shared memory
 * file, so storing or listing data copies none of it. A client's write goes through itemsFrom,
 * which checks the slices, and then append, which checks the limits; a test's copy packs its own
 * file and uses the same itemsFrom. The change count rises with each clear, accepted write and
 * reset and never goes back, so comparing two counts shows whether anything changed.
 */
#include "platform/desk/sim/pasteboard_state.h"

#include <algorithm>
#include <string_view>

#include "platform/desk/sim/protocol.h"

namespace desk::sim {
namespace {

using core::Json;

// One write may leave the contents spread over this many files at most, so
// that a reply's descriptors always fit one received segment.
constexpr size_t mostFiles = 8;

// Decodes each character in full. For C3 A9 the lead gives length 2 and the bits 3, and 3 << 6 |
// 0x29 is U+00E9. A lead such as FF has no length and fails at once.
bool validUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const uint8_t lead = uint8_t(text[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                  : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const uint8_t next = uint8_t(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      scalar = (scalar << 6) | (next & 0x3F);
    }
    // Indexed by length, this refuses forms longer than the value needs: E0 80 80 decodes to 0,
    // below 0x800. Surrogates, such as ED A0 80 for U+D800, fail as well.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (scalar < least[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

void PasteboardState::reset() {
  items_.clear();
  change();
  refuseWrites_ = false;
}

int64_t PasteboardState::change() { return ++changeCount_; }

// The first entry of the type decides: if it is promised, unreadable or not UTF-8, the answer is
// none even when a later item has usable text.
std::optional<std::string> PasteboardState::string(const std::string& type) const {
  for (const Item& item : items_) {
    for (const Entry& entry : item) {
      if (entry.type != type) continue;
      if (!entry.bytes) return std::nullopt;
      auto text = entry.bytes->read(entry.offset, entry.length);
      if (!text || !validUtf8(*text)) return std::nullopt;
      return text;
    }
  }
  return std::nullopt;
}

// Builds a separate list, so one bad entry refuses the whole write and leaves the contents alone.
// Each entry shares ownership of its file, which lives as long as an entry uses it.
std::optional<std::vector<PasteboardState::Item>> PasteboardState::itemsFrom(
    const Json& items, const std::vector<std::shared_ptr<SharedBytes>>& received) const {
  if (!items.is_array()) return std::nullopt;
  std::vector<Item> result;
  for (const Json& item : items) {
    if (!item.is_array()) return std::nullopt;
    Item entries;
    for (const Json& entry : item) {
      Entry made{entry.at("type").get<std::string>(), nullptr, 0, 0};
      if (made.type.empty()) return std::nullopt;
      if (entry.value("promised", false)) {
        entries.push_back(std::move(made));
        continue;
      }
      const size_t file = entry.at("blob").get<size_t>();
      if (file >= received.size() || !received[file]) return std::nullopt;
      made.bytes = received[file];
      made.offset = entry.at("offset").get<uint64_t>();
      made.length = entry.at("length").get<uint64_t>();
      // The offset is checked first so that the subtraction cannot wrap; offset + length could
      // overflow. With 10 bytes and offset 4, length 6 passes and 7 is refused.
      if (made.offset > made.bytes->size() || made.length > made.bytes->size() - made.offset) return std::nullopt;
      entries.push_back(std::move(made));
    }
    result.push_back(std::move(entries));
  }
  return result;
}

// Adds to the contents, so files are counted over old and new items together, each file once. With
// eight in use, data in a ninth is refused, while promises still go in. Both checks come before
// any change, so a refusal leaves the items and the count as they were.
bool PasteboardState::append(std::vector<Item> items) {
  std::vector<const SharedBytes*> files;
  for (const auto* list : {&items_, &items}) {
    for (const Item& item : *list) {
      for (const Entry& entry : item) {
        if (entry.bytes && std::find(files.begin(), files.end(), entry.bytes.get()) == files.end()) {
          files.push_back(entry.bytes.get());
        }
      }
    }
  }
  if (refuseWrites_ || files.size() > mostFiles) return false;
  for (Item& item : items) items_.push_back(std::move(item));
  change();
  return true;
}

std::optional<PasteboardState::Reply> PasteboardState::handle(const std::string& op, const Json& request,
                                                              std::vector<std::shared_ptr<SharedBytes>> received) {
  if (op == "changeCount") return Reply{Json{{"changeCount", changeCount_}}, {}};
  if (op == "clearContents" || op == "prepareForNewContents") {
    // This desktop is one machine: a current-host-only preparation is a clear.
    items_.clear();
    // Counts as a change even when the pasteboard was already empty.
    return Reply{Json{{"changeCount", change()}}, {}};
  }
  if (op == "pasteboardString") {
    auto text = string(request.at("type").get<std::string>());
    return Reply{Json{{"string", text ? Json(*text) : Json(nullptr)}}, {}};
  }
  if (op == "pasteboardItems") {
    Reply reply{Json{{"changeCount", changeCount_}, {"items", Json::array()}}, {}};
    for (const Item& item : items_) {
      Json entries = Json::array();
      for (const Entry& entry : item) {
        if (!entry.bytes) {
          entries.push_back(Json{{"type", entry.type}, {"promised", true}});
          continue;
        }
        // A file is attached once however many entries use it: two entries in one file and a third
        // in another give blobs 0, 0 and 1, and fds 2.
        auto file = std::find(reply.attachments.begin(), reply.attachments.end(), entry.bytes);
        if (file == reply.attachments.end()) file = reply.attachments.insert(file, entry.bytes);
        entries.push_back(Json{{"type", entry.type},
                               {"blob", file - reply.attachments.begin()},
                               {"offset", entry.offset},
                               {"length", entry.length}});
      }
      reply.line["items"].push_back(std::move(entries));
    }
    reply.line["fds"] = reply.attachments.size();
    return reply;
  }
  if (op == "writeObjects") {
    auto items = itemsFrom(request.at("items"), received);
    const bool written = items && append(std::move(*items));
    return Reply{Json{{"written", written}}, {}};
  }
  return std::nullopt;
}

std::optional<Json> PasteboardState::control(const std::string& op, const Json& request) {
  if (op == "copy") {
    // What an application does when its user copies: clear, then write.
    std::vector<std::string> data;
    Json described = Json::array();
    for (const Json& item : request.at("items")) {
      Json entries = Json::array();
      for (const Json& entry : item) {
        Json made{{"type", entry.at("type")}};
        if (entry.value("promised", false)) {
          made["promised"] = true;
        } else {
          std::optional<std::string> bytes = entry.contains("base64")
                                                 ? fromBase64(entry["base64"].get<std::string>())
                                                 : std::optional<std::string>(entry.at("text").get<std::string>());
          if (!bytes) return Json{{"ok", false}, {"reason", "bad base64"}};
          made["blob"] = 0;
          made["length"] = bytes->size();
          data.push_back(std::move(*bytes));
        }
        entries.push_back(std::move(made));
      }
      described.push_back(std::move(entries));
    }
    // Views are taken only once data is complete, because a growing vector can move short strings
    // and leave a view pointing at old memory.
    std::vector<std::string_view> pieces(data.begin(), data.end());
    auto file = SharedBytes::create(pieces);
    if (!file) return Json{{"ok", false}, {"reason", "no memory file"}};
    uint64_t offset = 0;
    // The file holds the data in the order it was gathered, so a running sum gives the offsets: 4
    // bytes at 0, then the next entry at 4. Promised entries have no length and are passed over.
    for (Json& item : described) {
      for (Json& entry : item) {
        if (!entry.contains("length")) continue;
        entry["offset"] = offset;
        offset += entry["length"].get<uint64_t>();
      }
    }
    auto items = itemsFrom(described, {file});
    if (!items) return Json{{"ok", false}, {"reason", "bad items"}};
    // Reached only once the whole request has proved good, so a bad copy leaves the old contents.
    // The items are set without append, so refuseWrites does not hold back a copy.
    items_.clear();
    change();
    items_ = std::move(*items);
    return Json{{"ok", true}, {"changeCount", change()}};
  }
  // Data goes out as base64 whatever its type, since a JSON string cannot hold arbitrary bytes.
  if (op == "clipboard") {
    Json items = Json::array();
    for (const Item& item : items_) {
      Json entries = Json::array();
      for (const Entry& entry : item) {
        if (!entry.bytes) {
          entries.push_back(Json{{"type", entry.type}, {"promised", true}});
        } else {
          entries.push_back(Json{{"type", entry.type}, {"base64", toBase64(*entry.bytes->read(entry.offset, entry.length))}});
        }
      }
      items.push_back(std::move(entries));
    }
    return Json{{"ok", true}, {"changeCount", changeCount_}, {"items", std::move(items)}};
  }
  if (op == "refuseWrites") {
    refuseWrites_ = request.at("refuse").get<bool>();
    return Json{{"ok", true}};
  }
  return std::nullopt;
}

}  // namespace desk::sim
