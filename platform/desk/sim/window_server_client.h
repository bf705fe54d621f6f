// WindowServerClient: the window server of the simulated desk, over its own
// connection to simdesk (requests in sim/window_server_state.h).
//
// Every call is bounded by the deadline it is given: the socket never blocks,
// and a desk that is silent, trickles its reply or goes away makes the call
// answer nothing by then. A connection that missed a reply is out of step and
// is dropped; the next call connects again. One thread at a time.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "core/json.h"
#include "platform/desk/window_server.h"

namespace desk::sim {

class WindowServerClient final : public WindowServer {
 public:
  // `pid` is the process whose own windows windows() lists.
  WindowServerClient(std::string socketPath, pid_t pid);
  ~WindowServerClient() override;
  WindowServerClient(const WindowServerClient&) = delete;
  WindowServerClient& operator=(const WindowServerClient&) = delete;

  std::optional<std::vector<Screen>> screens(int64_t deadlineNs) override;
  std::optional<std::vector<WindowListEntry>> onScreenWindows(int64_t deadlineNs) override;
  int32_t statusWindowLevel() const override { return statusBarLevel; }
  std::optional<std::vector<DisplayId>> onlineDisplays(size_t maximumCount, int64_t deadlineNs) override;
  std::optional<bool> isAsleep(DisplayId display, int64_t deadlineNs) override;
  std::optional<std::vector<AppWindow>> windows(int64_t deadlineNs) override;
  bool setPreventsActivation(int64_t windowNumber, bool prevents, int64_t deadlineNs) override;

 private:
  // The reply to `request` when it says "ok", or nullopt.
  std::optional<core::Json> call(const core::Json& request, int64_t deadlineNs);
  // The reply line, or nullopt (and the connection dropped) by the deadline.
  std::optional<core::Json> exchange(const std::string& line, int64_t deadlineNs);
  bool connect(int64_t deadlineNs);
  // Waits for `events` on the socket until the deadline; false on timeout or error.
  bool wait(short events, int64_t deadlineNs);
  void disconnect();

  std::string socketPath_;
  pid_t pid_;
  int fd_ = -1;
  std::string input_;
};

}  // namespace desk::sim
