// PasteboardState: the one general pasteboard of the simulated desktop, as
// the daemon holds it. Data lives in sealed memory files (SharedBytes) that
// clients wrote or receive, so no byte of it is copied inside the daemon.
// Part of Desktop: single-threaded, no I/O of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/desk/sim/shared_bytes.h"

namespace desk::sim {

class PasteboardState {
 public:
  struct Reply {
    core::Json line;
    std::vector<std::shared_ptr<SharedBytes>> attachments;  // sent with the line, in order
  };

  // Requests of desk clients (sim/protocol.h); `received` are the
  // descriptors that came with the line. Absent for an op it does not know.
  std::optional<Reply> handle(const std::string& op, const core::Json& request,
                              std::vector<std::shared_ptr<SharedBytes>> received);
  // Control requests of tests; absent for an op it does not know.
  std::optional<core::Json> control(const std::string& op, const core::Json& request);

  // The plain string the first item with it holds, as applications paste it.
  std::optional<std::string> string(const std::string& type) const;
  void reset();

 private:
  struct Entry {
    std::string type;
    std::shared_ptr<SharedBytes> bytes;  // null: promised data
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  using Item = std::vector<Entry>;

  std::optional<std::vector<Item>> itemsFrom(const core::Json& items,
                                             const std::vector<std::shared_ptr<SharedBytes>>& received) const;
  bool append(std::vector<Item> items);
  int64_t change();

  std::vector<Item> items_;
  int64_t changeCount_ = 0;
  bool refuseWrites_ = false;
};

}  // namespace desk::sim
