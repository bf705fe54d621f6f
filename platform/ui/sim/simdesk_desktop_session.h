// SimdeskDesktopSession: the desktop session of a built program on the
// simulated desk that SIMDESK_SOCKET names (sim/session_desk.h in the desk
// platform holds its side): the parent is getppid, as everywhere; the names
// of applications and the settings visits go to simdesk; its "suspension"
// events, on a connection of their own read in the Qt event loop, are the
// notifications that the session is going away. A desk that cannot be
// reached, or that goes away, knows no names, keeps no visits and sends no
// suspension.
//
// Threading: main thread; observeSuspension needs a running
// QCoreApplication.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/desk/sim/daemon.h"
#include "platform/desk/sim/line_buffer.h"
#include "platform/ui/desktop_session.h"

class QSocketNotifier;

namespace ui::sim {

class SimdeskDesktopSession final : public DesktopSession {
 public:
  explicit SimdeskDesktopSession(std::string socketPath);
  ~SimdeskDesktopSession() override;
  SimdeskDesktopSession(const SimdeskDesktopSession&) = delete;
  SimdeskDesktopSession& operator=(const SimdeskDesktopSession&) = delete;

  pid_t processID() override;
  pid_t parentProcessID() override;
  std::optional<std::string> applicationName(pid_t pid) override;
  void openSettings(const std::string& pane) override;
  void observeSuspension(std::function<void()> suspended) override;
  void exit(int status) override;

 private:
  void readEvents();
  void closeEvents();

  std::string socketPath_;
  std::optional<desk::sim::Control> requests_;
  int events_ = -1;  // the connection the suspension events come on
  desk::sim::LineBuffer input_;
  std::unique_ptr<QSocketNotifier> readable_;
  std::function<void()> suspended_;
};

}  // namespace ui::sim
