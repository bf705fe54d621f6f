// The reply objects the handlers share. "uncertain" means the text may or
// may not have arrived; "refused" that nothing reached the target.
#pragma once

#include <string>

#include "core/json.h"

namespace textrelay {

inline core::Json refused(const std::string& reason) { return {{"status", "refused"}, {"reason", reason}}; }

inline core::Json unknown() { return {{"status", "uncertain"}, {"reason", "delivery-unknown"}}; }

}  // namespace textrelay
