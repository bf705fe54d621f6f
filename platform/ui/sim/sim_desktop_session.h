// SimDesktopSession: a desktop session a test scripts: the parent process and
// application names it reports, the settings visits and the process ends it
// records instead of acting on them, and suspensions on demand.
//
// Threading: main thread, like the panel that uses it.
#pragma once

#include <unistd.h>

#include <map>
#include <vector>

#include "platform/ui/desktop_session.h"

namespace ui::sim {

class SimDesktopSession final : public DesktopSession {
 public:
  void setParent(pid_t pid) { parent_ = pid; }
  void setApplicationName(pid_t pid, std::string name) { names_[pid] = std::move(name); }
  // Delivers a suspension notification as the desktop would.
  void suspend() {
    if (suspended_) suspended_();
  }
  const std::vector<std::string>& settingsVisits() const { return visits_; }
  const std::vector<int>& exits() const { return exits_; }

  pid_t processID() override { return getpid(); }
  pid_t parentProcessID() override { return parent_; }
  std::optional<std::string> applicationName(pid_t pid) override {
    auto found = names_.find(pid);
    if (found == names_.end()) return std::nullopt;
    return found->second;
  }
  void openSettings(const std::string& pane) override { visits_.push_back(pane); }
  void observeSuspension(std::function<void()> suspended) override {
    suspended_ = std::move(suspended);
  }
  void exit(int status) override { exits_.push_back(status); }

 private:
  pid_t parent_ = 4242;
  std::map<pid_t, std::string> names_;
  std::function<void()> suspended_;
  std::vector<std::string> visits_;
  std::vector<int> exits_;
};

}  // namespace ui::sim
