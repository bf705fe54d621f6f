// One request line of the service protocol, checked strictly: exactly the
// operation's keys, each field rule in order, an "id" of at least 1. Anything
// else is no request at all (the service then ends without a reply).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"

namespace textrelay {

struct PermissionRequest {};
struct CaptureRequest {};
struct InsertRequest {
  std::string token;
  std::string text;
};
struct PasteRequest {
  std::string ticket;
  std::string marker;  // as received; it parsed as a UUID
  uint64_t changeCount = 0;
  uint64_t expiresAt = 0;  // ns of uptime
};
struct ReleaseRequest {
  std::string token;
};

struct Request {
  core::Json id;  // an integer of at least 1, echoed in the reply as it came
  std::variant<PermissionRequest, CaptureRequest, InsertRequest, PasteRequest, ReleaseRequest> operation;
};

// The request in `line` (the bytes before its newline), or nullopt when it is
// malformed.
std::optional<Request> parseRequest(std::string_view line);

}  // namespace textrelay
