/*
 * Reads window properties in chunks until nothing is left, and replaces 8-bit ones. Both read
 * functions go through readFormat, which gathers raw bytes; readProperty32 then copies them into
 * 32-bit items. setProperty sends its request without waiting for an answer.
 */
#include "platform/x11/properties.h"

#include <cstring>

namespace x11 {

namespace {

// Long enough for any title or window list in one round trip; longer values
// take more.
constexpr uint32_t chunkWords = 1u << 16;

core::Expected<std::vector<std::uint8_t>, X11Error> readFormat(const Connection& connection,
                                                               xcb_window_t window,
                                                               xcb_atom_t property, xcb_atom_t type,
                                                               uint8_t format) {
  std::vector<std::uint8_t> bytes;
  uint32_t offsetWords = 0;
  for (;;) {
    auto answer = reply<xcb_get_property_reply_t>(
        connection, xcb_get_property_reply,
        xcb_get_property(connection.get(), 0, window, property, type, offsetWords, chunkWords));
    if (!answer) return core::unexpected(answer.error());
    const xcb_get_property_reply_t* got = answer->get();
    // An absent property comes back with format 0 and ends here as empty. Bytes already gathered
    // are dropped too if the property changes type between two chunks.
    if (got->type != type || got->format != format) return std::vector<std::uint8_t>{};
    int length = xcb_get_property_value_length(got);
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(got));
    bytes.insert(bytes.end(), data, data + length);
    // The test for zero length ends the loop when a reply brings no data, since the offset would
    // then stay where it is.
    if (got->bytes_after == 0 || length == 0) return bytes;
    // Offsets count 4-byte units. Of 300,000 bytes the first reply brings 262,144 and leaves
    // 37,856, so the next request starts at unit 65,536. A reply that leaves bytes behind is a
    // full chunk, so the division has no remainder.
    offsetWords += static_cast<uint32_t>(length) / 4;
  }
}

}  // namespace

core::Expected<std::vector<std::uint8_t>, X11Error> readProperty(const Connection& connection,
                                                                 xcb_window_t window,
                                                                 xcb_atom_t property,
                                                                 xcb_atom_t type) {
  return readFormat(connection, window, property, type, 8);
}

core::Expected<std::vector<std::uint32_t>, X11Error> readProperty32(const Connection& connection,
                                                                    xcb_window_t window,
                                                                    xcb_atom_t property,
                                                                    xcb_atom_t type) {
  auto bytes = readFormat(connection, window, property, type, 32);
  if (!bytes) return core::unexpected(bytes.error());
  std::vector<std::uint32_t> items(bytes->size() / 4);
  // Copied with memcpy because the buffer holds bytes, not 32-bit objects; an empty vector may
  // have a null data pointer, so it is skipped.
  if (!items.empty()) std::memcpy(items.data(), bytes->data(), items.size() * 4);
  return items;
}

void setProperty(const Connection& connection, xcb_window_t window, xcb_atom_t property,
                 xcb_atom_t type, std::string_view value) {
  xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, window, property, type, 8,
                      static_cast<uint32_t>(value.size()), value.data());
}

}  // namespace x11
