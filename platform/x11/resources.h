// The server's resource database (the RESOURCE_MANAGER property of the first
// root window, as xrdb sets it) and what is read from it: the desktop's DPI,
// and from that the number of pixels per point.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/x11/connection.h"

namespace x11 {

// The whole database text; empty when the property is absent.
core::Expected<std::string, X11Error> resourceDatabase(const Connection& connection);
// The value of `name` ("Xft.dpi") in a database text, spaces trimmed.
std::optional<std::string> resourceValue(std::string_view database, std::string_view name);
// Xft.dpi as a positive number, when the database holds one.
std::optional<double> xftDpi(std::string_view database);
// Pixels per point: Xft.dpi / 96, or 1 without a usable Xft.dpi.
double pointPixelScale(std::string_view database);

}  // namespace x11
