// Labels of the recorder's serial queues: the application's reverse-DNS prefix
// followed by the queue's own suffix, so that they read well in a debugger or a
// thread list.
#pragma once

#include <string>
#include <string_view>

namespace recorder {

inline constexpr std::string_view applicationPrefix = "app.quorvel";

inline std::string queueLabel(std::string_view suffix) {
  return std::string(applicationPrefix) + std::string(suffix);
}

}  // namespace recorder
