// The simulated process platform keeps its promises: CPU time follows virtual
// time, faults happen where they were put, kills reap and re-parent, and the
// scripted pipe moves the clock as a real wait would take time.
#include "platform/proc/sim/process_table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "core/sim/virtual_clock.h"
#include "platform/proc/sim/scripted_pipe.h"

namespace proc::sim {
namespace {

using core::sim::VirtualClock;

// 64 bits wide, so 5 * oneSecond * 3 (15,000,000,000) does not overflow in the expected tick
// count.
constexpr int64_t oneSecond = core::sim::nanosecondsPerSecond;

// Changes the rate halfway, so the result is right only if each stretch is charged at the rate
// that held during it.
TEST(SimProcessTable, ChargesCpuByVirtualTimeInTheTimeBasesTicks) {
  VirtualClock clock;
  SimProcessTable table(clock);
  // 15,000,000,000 divides evenly by 125, so the ticks can be compared exactly.
  table.setTimeBase({125, 3});
  pid_t busy = table.spawn(1, "/bin/busy", 0.5, 4096, 2.0);
  clock.advanceTo(clock.now() + 4 * oneSecond);
  table.setCpuRate(busy, 0.25);
  clock.advanceTo(clock.now() + 4 * oneSecond);
  auto usage = table.readUsage(busy);
  ASSERT_TRUE(usage);
  // 2 + 0.5 × 4 + 0.25 × 4 = 5 CPU-seconds, in ticks of 125/3 ns.
  EXPECT_EQ(usage->cpuTicks, 5 * oneSecond * 3 / 125);
  EXPECT_EQ(usage->footprintBytes, 4096u);
}

TEST(SimProcessTable, FaultsEndsAndKillsBehaveAsOnTheRealSystem) {
  VirtualClock clock;
  SimProcessTable table(clock);
  pid_t parent = table.spawn(1, "/bin/parent");
  pid_t child = table.spawn(parent, "/bin/child");
  pid_t fading = table.spawn(parent, "/bin/fading");
  // Leaves one good read, which readStatus uses up; the executablePath call after it makes the
  // process vanish.
  table.process(fading).readsUntilGone = 1;
  char path[64];
  EXPECT_TRUE(table.readStatus(fading));
  EXPECT_EQ(table.executablePath(fading, path, sizeof path).error().code, ProcErrc::gone);
  EXPECT_FALSE(table.exists(fading));

  table.process(child).pathErrno = EACCES;
  EXPECT_EQ(table.executablePath(child, path, sizeof path).error().code, ProcErrc::denied);
  // "/bin/parent" needs 12 bytes with its terminator, so 4 are too few.
  EXPECT_EQ(table.executablePath(parent, path, 4).error().code, ProcErrc::noSpace);

  auto status = table.readStatus(parent);
  ASSERT_TRUE(status);
  // One stamp off stands for a reused pid: the call must leave the process alone, or the matching
  // call below would fail.
  EXPECT_EQ(table.signalIdentified(parent, status->startStamp + 1, "/bin/parent", SIGKILL).error().code,
            ProcErrc::gone);
  EXPECT_TRUE(table.signalIdentified(parent, status->startStamp, "/bin/parent", SIGKILL));
  EXPECT_FALSE(table.exists(parent));
  // The kill removed the parent, which moved its child to pid 1. The child's pathErrno does not
  // touch status reads.
  EXPECT_EQ(table.readStatus(child)->parentPid, SimProcessTable::initPid);

  table.exitProcess(child);
  EXPECT_TRUE(table.readStatus(child)->zombie);
  // EACCES is still set on the child, yet the answer is gone, because being a zombie is checked
  // first.
  EXPECT_EQ(table.executablePath(child, path, sizeof path).error().code, ProcErrc::gone);
}

TEST(ScriptedPipe, AWaitTakesItsTimeoutOrEndsWhenInputArrives) {
  VirtualClock clock;
  ScriptedPipe pipe(clock);
  const int64_t start = clock.now();
  std::vector<int64_t> ran;
  // Falls inside the first wait, to show that waiting runs the clock's scheduled actions on the
  // way.
  clock.at(start + 100 * 1000000, [&] { ran.push_back(clock.now()); });
  pipe.inputAt(start + 400 * 1000000, ScriptedInput::byte);

  // The deadline of 250 ms comes before the input at 400 ms, so the whole timeout passes.
  EXPECT_EQ(pipe.waitForInput(250), InputWait::timedOut);
  EXPECT_EQ(clock.now(), start + 250 * 1000000);
  EXPECT_EQ(ran, std::vector<int64_t>{start + 100 * 1000000});
  // This wait could last until 500 ms but stops at 400 ms, when the byte arrives.
  EXPECT_EQ(pipe.waitForInput(250), InputWait::ready);
  EXPECT_EQ(clock.now(), start + 400 * 1000000);
  EXPECT_EQ(pipe.readByte(), InputRead::data);
  EXPECT_EQ(pipe.readByte(), InputRead::wouldBlock);

  pipe.limitOutput(4);
  EXPECT_EQ(pipe.writeLine("BEAT 1\n", 7), 4);
  // The first write used up all the room, and a full output gives 0 rather than an error.
  EXPECT_EQ(pipe.writeLine("BEAT 1\n", 7), 0);
}

}  // namespace
}  // namespace proc::sim
