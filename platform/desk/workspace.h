// Workspace: which application is frontmost. Same threading rule as
// Accessibility: one thread.
#pragma once

#include <sys/types.h>

#include <optional>

namespace desk {

struct RunningApplication {
  pid_t pid = 0;
  bool active = false;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual std::optional<RunningApplication> frontmostApplication() = 0;
};

}  // namespace desk
