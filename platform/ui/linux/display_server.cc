/*
 * Settles the answer from the environment where it can, and otherwise opens an X connection to see
 * whether the server answers.
 */
#include "platform/ui/display_server.h"

#include <cstdlib>
#include <string_view>

#include "platform/x11/connection.h"

namespace ui {

bool displayServerUsable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && std::string_view(platform) == "offscreen") return true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  auto connection = x11::Connection::open();
  return connection && !(*connection)->broken();
}

}  // namespace ui
