/*
 * Lists monitors through RandR 1.5 when the server has it, and otherwise describes the whole
 * screen as one monitor. hasRandr15 chooses the way and atomName turns a monitor's name atom into
 * text. A successful result holds at least one monitor.
 */
#include "platform/x11/monitors.h"

#include <xcb/randr.h>

namespace x11 {

namespace {

std::string atomName(const Connection& connection, xcb_atom_t atom) {
  auto answer = reply<xcb_get_atom_name_reply_t>(connection, xcb_get_atom_name_reply,
                                                 xcb_get_atom_name(connection.get(), atom));
  // A failed lookup gives an empty name, and the monitor is still listed.
  if (!answer) return {};
  return std::string(xcb_get_atom_name_name(answer->get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(answer->get())));
}

bool hasRandr15(const Connection& connection) {
  // Checked first, because xcb shuts the connection down when a request needs an extension the
  // server lacks.
  if (!connection.hasExtension(&xcb_randr_id)) return false;
  auto version = reply<xcb_randr_query_version_reply_t>(
      connection, xcb_randr_query_version_reply, xcb_randr_query_version(connection.get(), 1, 5));
  return version && ((*version)->major_version > 1 ||
                     ((*version)->major_version == 1 && (*version)->minor_version >= 5));
}

}  // namespace

core::Expected<std::vector<Monitor>, X11Error> monitors(const Connection& connection) {
  std::vector<Monitor> found;
  if (hasRandr15(connection)) {
    // The last argument, 1, asks for active monitors only.
    auto answer = reply<xcb_randr_get_monitors_reply_t>(
        connection, xcb_randr_get_monitors_reply,
        xcb_randr_get_monitors(connection.get(), connection.root(), 1));
    if (!answer) return core::unexpected(answer.error());
    for (auto it = xcb_randr_get_monitors_monitors_iterator(answer->get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* info = it.data;
      found.push_back(Monitor{info->name, atomName(connection, info->name), info->x, info->y,
                              info->width, info->height, info->primary != 0});
    }
  }
  if (found.empty()) {
    // hasRandr15 also answers false when its query fails, so a lost connection is told apart here
    // from a server without RandR 1.5.
    if (auto broken = connection.broken()) return core::unexpected(*broken);
    const xcb_screen_t* screen = connection.screen();
    found.push_back(Monitor{1, "screen", 0, 0, screen->width_in_pixels, screen->height_in_pixels, true});
  }
  return found;
}

}  // namespace x11
