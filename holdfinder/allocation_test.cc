// The scan's memory: one buffer for the pid list and one per process for its
// descriptor list, each released before the next, and nothing else, counted by
// replacing the global allocation functions of this test program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "core/monotonic_clock.h"
#include "holdfinder/scan.h"
#include "platform/proc/linux/file_table.h"
#include "platform/proc/sim/file_table.h"

namespace {

bool counting = false;
long allocations = 0;
long live = 0;
long peak = 0;

void* allocate(size_t bytes) {
  void* memory = malloc(bytes ? bytes : 1);
  if (memory && counting) {
    ++allocations;
    if (++live > peak) peak = live;
  }
  return memory;
}

void release(void* memory) {
  if (memory && counting) --live;
  free(memory);
}

}  // namespace

void* operator new(size_t bytes) {
  if (void* memory = allocate(bytes)) return memory;
  throw std::bad_alloc();
}
void* operator new[](size_t bytes) {
  if (void* memory = allocate(bytes)) return memory;
  throw std::bad_alloc();
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, size_t) noexcept { release(memory); }
void operator delete[](void* memory, size_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }

namespace holdfinder {
namespace {

class DiscardedReport final : public Report {
 public:
  DiscardedReport() : Report(-1) {}

 protected:
  bool write(const char*, size_t) override { return true; }
};

// Runs the scan with the allocation functions counting.
Reason countedScan(const Target& target, proc::FileTable& files) {
  DiscardedReport report;
  Counters counters;
  UncertainTable uncertain;
  allocations = live = peak = 0;
  counting = true;
  core::MonotonicClock clock;
  Reason reason = scanProcesses(target, files, clock, report, counters, uncertain);
  counting = false;
  return reason;
}

TEST(HoldfinderAllocations, OneBufferForThePidListAndOnePerProcessEachReleasedBeforeTheNext) {
  proc::sim::SimFileTable table;
  table.pidListFills = 1;  // the pid list is read twice
  table.addProcess(10, table.caller).descriptors = {{3, proc::DescriptorKind::vnode, true, {5, 42}}};
  table.addProcess(11, table.caller + 1);              // another user: no list
  table.addProcess(12, table.caller).alive = false;    // gone: no list
  table.addProcess(13, table.caller).descriptorListFills = 1;  // its list is read twice
  table.addProcess(14, table.caller).regions = {{0, 4096, {5, 42}}};
  ASSERT_EQ(countedScan({5, 42, false, nullptr}, table), Reason::none);
  EXPECT_EQ(allocations, 2 + 1 + 2 + 1);
  EXPECT_EQ(peak, 2) << "the pid list and one descriptor list at a time";
  EXPECT_EQ(live, 0);
}

TEST(HoldfinderAllocations, TheLinuxTableAddsNoneOfItsOwn) {
  proc::linux_proc::LinuxFileTable files;
  ASSERT_EQ(countedScan({1, 1, false, nullptr}, files), Reason::none);
  EXPECT_GE(allocations, 2);
  EXPECT_EQ(peak, 2);
  EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace holdfinder
