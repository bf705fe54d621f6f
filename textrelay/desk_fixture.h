// Test fixture: a private simdesk daemon, a control connection that scripts
// it, the client the service code uses, a virtual clock, and process
// identities whose parent and processes a test can bend. Applications are
// backed by real child processes, stopped by their own pid when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "core/sim/virtual_clock.h"
#include "platform/desk/sim/client.h"
#include "platform/desk/sim/daemon.h"
#include "platform/desk/sim/paste_client.h"
#include "platform/proc/linux/process_identities.h"
#include "textrelay/relay.h"

namespace textrelay {

// The running system's answers, except where a test has put its own.
class BentProcesses final : public proc::ProcessIdentities {
 public:
  pid_t parentPid() override { return parent ? *parent : real_.parentPid(); }
  core::Expected<proc::ProcessIdentity, proc::ProcError> identity(pid_t pid) override {
    if (auto it = identities.find(pid); it != identities.end()) return it->second;
    return real_.identity(pid);
  }
  // A process that has replaced `pid`'s: the same pid, a later start.
  static proc::ProcessIdentity recycled(pid_t pid) {
    auto identity = proc::linux_proc::LinuxProcessIdentities().identity(pid);
    proc::ProcessIdentity later = identity ? *identity : proc::ProcessIdentity{};
    later.pid = pid;
    later.startTicks += 1;
    return later;
  }

  std::optional<pid_t> parent;
  std::map<pid_t, proc::ProcessIdentity> identities;  // overrides

 private:
  proc::linux_proc::LinuxProcessIdentities real_;
};

class DeskFixture : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

 public:
  // The reply of a control request that must succeed.
  core::Json ctl(const core::Json& request);
  desk::Element element(const core::Json& request);
  // Overrides one attribute of `on` (the "set" control request).
  void set(const desk::Element& on, const std::string& attribute, const core::Json& settings);

  // A running application backed by a fresh child process.
  pid_t launch();
  desk::Element window(pid_t app);
  // A text field in a window of a new frontmost application, focused.
  desk::Element frontField(const std::string& text, const core::Json& attributes = core::Json::object());
  Relay& relay();

  static core::Json at(const desk::Element& element);

  desk::sim::Client& client() { return *client_; }
  desk::sim::PasteClient& input() { return *input_; }
  BentProcesses processes_;
  core::sim::VirtualClock clock_;

 protected:
  static inline desk::sim::Daemon* daemon_ = nullptr;

 private:
  std::optional<desk::sim::Control> control_;
  std::unique_ptr<desk::sim::Client> client_;
  std::unique_ptr<desk::sim::PasteClient> input_;
  std::unique_ptr<Relay> relay_;
  std::vector<pid_t> children_;
};

}  // namespace textrelay
