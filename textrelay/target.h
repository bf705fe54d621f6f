// Target: the one captured insertion target, and the pending paste made from
// it. Move-only: it owns the change observer, which is unregistered when the
// record goes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/desk/accessibility.h"
#include "platform/proc/process_identity.h"
#include "textrelay/element_checks.h"

namespace textrelay {

// How focus was found: through the web area whose caret `element` holds, or
// on `element` itself (no web area).
struct FocusRoute {
  std::optional<desk::Element> webArea;
};

struct Target {
  std::string token;
  desk::Element element;
  proc::ProcessIdentity identity;
  desk::Range selection;
  int64_t capturedAt = 0;  // ns of uptime
  std::unique_ptr<desk::Observer> observer;
  WriteRoute route;
  FocusRoute focus;
};

struct PasteTarget {
  Target saved;
  std::string text;  // as it must arrive, leading space included
};

}  // namespace textrelay
