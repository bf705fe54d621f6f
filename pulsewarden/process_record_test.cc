/*
 * Runs snapshot against a simulated process table, taking one pid through a whole read, a
 * replacement in mid-read and an exit. The steps build on each other, as later records are
 * compared with earlier ones.
 */
#include "pulsewarden/process_record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/sim/virtual_clock.h"
#include "platform/proc/sim/process_table.h"

namespace pulsewarden {
namespace {

using proc::sim::SimProcessTable;

TEST(Snapshot, ReadsAProcessWholeAndRefusesOneWhosePidChangedHandsMeanwhile) {
  core::sim::VirtualClock clock;
  SimProcessTable table(clock);
  pid_t pid = table.spawn(SimProcessTable::initPid, "/opt/renderer", 0.5, 4096, 1.0);
  ProcessRecord first;
  ASSERT_TRUE(snapshot(table, pid, &first));
  EXPECT_EQ(first.pid, pid);
  EXPECT_EQ(first.ppid, SimProcessTable::initPid);
  EXPECT_EQ(first.started, table.process(pid).startStamp);
  EXPECT_EQ(first.cpu_ticks, 1000000000u);
  EXPECT_EQ(first.footprint, 4096u);
  EXPECT_STREQ(first.path, "/opt/renderer");

  // Recycled after the status read: the rest would be another process's.
  table.process(pid).readsUntilReplaced = 1;
  ProcessRecord torn;
  EXPECT_FALSE(snapshot(table, pid, &torn));
  // A refused snapshot must still have released its hold.
  EXPECT_EQ(table.holdsOpen(), 0u);

  ProcessRecord second;
  ASSERT_TRUE(snapshot(table, pid, &second));
  // The pid is the same number but now belongs to the replacement, so the identities differ, while
  // two reads of the replacement agree.
  EXPECT_FALSE(sameIdentity(first, second));
  ProcessRecord again;
  ASSERT_TRUE(snapshot(table, pid, &again));
  EXPECT_TRUE(sameIdentity(second, again));

  table.exitProcess(pid);
  EXPECT_FALSE(snapshot(table, pid, &again));
  EXPECT_EQ(table.holdsOpen(), 0u);
}

}  // namespace
}  // namespace pulsewarden
