/*
 * Checks the calling thread's policy and that of new threads, during and after a scope.
 */
#include "platform/media/linux/batch_scheduling.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace media {
namespace {

TEST(BatchScheduling, ThreadsStartedInsideInheritItAndTheCallerGetsItsPolicyBack) {
  // Under any other starting policy the scope changes nothing, so the later checks would fail.
  ASSERT_EQ(sched_getscheduler(0), SCHED_OTHER);
  int started = -1;
  {
    BatchScheduling scope;
    EXPECT_EQ(sched_getscheduler(0), SCHED_BATCH);
    // Joining orders the thread's write before the read below.
    std::thread([&] { started = sched_getscheduler(0); }).join();
  }
  EXPECT_EQ(started, SCHED_BATCH);
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
  int after = -1;
  std::thread([&] { after = sched_getscheduler(0); }).join();
  EXPECT_EQ(after, SCHED_OTHER);
}

}  // namespace
}  // namespace media
