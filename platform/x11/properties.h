// Reading window properties whole: the bytes of a string property, the 32-bit
// items of a CARDINAL, WINDOW or ATOM list. A property that is absent or of
// another type reads as empty; a window that is gone fails with BadWindow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "core/expected.h"
#include "platform/x11/connection.h"

namespace x11 {

core::Expected<std::vector<std::uint8_t>, X11Error> readProperty(const Connection& connection,
                                                                 xcb_window_t window,
                                                                 xcb_atom_t property,
                                                                 xcb_atom_t type);
core::Expected<std::vector<std::uint32_t>, X11Error> readProperty32(const Connection& connection,
                                                                    xcb_window_t window,
                                                                    xcb_atom_t property,
                                                                    xcb_atom_t type);
// Sets a string-like property (8-bit items) to `value`.
void setProperty(const Connection& connection, xcb_window_t window, xcb_atom_t property,
                 xcb_atom_t type, std::string_view value);

}  // namespace x11
