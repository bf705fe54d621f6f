// SimdeskTest: a GoogleTest fixture with a simdesk of the suite's own (the
// built one, on a private socket, stopped by its pid when the suite ends) and,
// for each test, a control connection to it after a reset, so that no test
// sees what an earlier one scripted. For tests only.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "platform/desk/sim/daemon.h"

namespace desk::sim {

class SimdeskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = Daemon::startBuilt();
    ASSERT_TRUE(started) << started.error();
    daemon_ = new Daemon(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(daemon_, nullptr);
    auto control = Control::connect(daemon_->socketPath());
    ASSERT_TRUE(control) << control.error();
    control_.emplace(std::move(*control));
    ASSERT_TRUE(control_->must({{"op", "reset"}}));
  }

  static inline Daemon* daemon_ = nullptr;
  std::optional<Control> control_;
};

}  // namespace desk::sim
