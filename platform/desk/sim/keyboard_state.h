// KeyboardState: the simulated desktop's keyboard: the current layout, the
// event sources handed out, every key event posted to each process, and how
// each application answers Command-V (at once, after a delay, or never).
// Part of Desktop: single-threaded, no I/O; the time a delayed paste is due
// is read from the real monotonic clock, as the daemon's reply delays are.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/monotonic_clock.h"
#include "platform/desk/input_source.h"
#include "platform/desk/key_event.h"

namespace desk::sim {

class KeyboardState {
 public:
  KeyboardState();

  // Requests of desk clients (sim/protocol.h); absent for an op it does not
  // know. A posted key event that an application takes as Command-V adds its
  // pid to `pasteNow` or schedules it.
  std::optional<core::Json> handle(const std::string& op, const core::Json& request, std::vector<pid_t>& pasteNow);
  // Control requests of tests; absent for an op it does not know.
  std::optional<core::Json> control(const std::string& op, const core::Json& request);

  // When the next delayed paste is due (ns of uptime), if one is waiting.
  std::optional<int64_t> nextDue() const;
  // The applications whose paste is due at `now`, in the order they are due.
  std::vector<pid_t> takeDue(int64_t now);
  void forget(pid_t pid);
  void reset();

 private:
  bool isPaste(const KeyboardEvent& event) const;

  KeyLayoutData layout_;  // null: no layout
  uint64_t layoutId_ = 1;  // changes whenever the layout is chosen
  bool sources_ = true;   // event sources can be made
  bool events_ = true;    // events can be made from them
  uint64_t nextSource_ = 1;
  std::map<pid_t, double> pasteDelaySeconds_;  // negative: never pastes
  std::map<pid_t, std::vector<KeyboardEvent>> received_;
  std::multimap<int64_t, pid_t> due_;  // ns of uptime -> application
  core::MonotonicClock clock_;  // applications take real time to paste
};

}  // namespace desk::sim
