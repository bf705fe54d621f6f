/*
 * Fetches the X resource database as text and looks values up in it. resourceValue scans the lines
 * for a name, xftDpi turns the value found into a number, and pointPixelScale makes a scale of it.
 * Only resourceDatabase talks to the server.
 */
#include "platform/x11/resources.h"

#include <cmath>
#include <cstdlib>

#include "platform/x11/properties.h"

namespace x11 {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

constexpr double referenceDpi = 96;

}  // namespace

core::Expected<std::string, X11Error> resourceDatabase(const Connection& connection) {
  auto bytes = readProperty(connection, connection.root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING);
  if (!bytes) return core::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> resourceValue(std::string_view database, std::string_view name) {
  while (!database.empty()) {
    std::size_t end = database.find('\n');
    std::string_view line = database.substr(0, end);
    database = end == std::string_view::npos ? std::string_view{} : database.substr(end + 1);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Names must match exactly, so a line such as "*dpi: 120" is passed over. The first match
    // wins, even when its value is empty.
    if (trim(line.substr(0, colon)) == name) return std::string(trim(line.substr(colon + 1)));
  }
  return std::nullopt;
}

std::optional<double> xftDpi(std::string_view database) {
  auto value = resourceValue(database, "Xft.dpi");
  if (!value || value->empty()) return std::nullopt;
  char* end = nullptr;
  double dpi = std::strtod(value->c_str(), &end);
  // strtod stops at the first character it cannot use, so "96 dpi" is refused instead of being
  // read as 96. "inf", "nan" and "-96" are refused as well.
  if (end == value->c_str() || *end != '\0' || !std::isfinite(dpi) || dpi <= 0) return std::nullopt;
  return dpi;
}

double pointPixelScale(std::string_view database) {
  auto dpi = xftDpi(database);
  // A value of 144 gives 1.5 pixels per point.
  return dpi ? *dpi / referenceDpi : 1.0;
}

}  // namespace x11
