// The watchdog's rules on the simulated process platform: every budget, the
// identity rules, the children rules and every way it ends, on virtual time.
#include "pulsewarden/watchdog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/sim/virtual_clock.h"
#include "platform/proc/sim/process_table.h"
#include "platform/proc/sim/scripted_pipe.h"

namespace pulsewarden {
namespace {

using proc::sim::ScriptedInput;
using proc::sim::SimProcessTable;

constexpr char rendererPath[] = "/opt/host/Host Helper (Renderer)";
constexpr int64_t oneSecond = core::sim::nanosecondsPerSecond;
constexpr uint64_t giB = uint64_t{1} << 30;

// The owner, pulsewarden as its child, and a watchdog over them; virtual time
// 0 is the moment the watchdog starts.
struct World {
  core::sim::VirtualClock clock;
  SimProcessTable table{clock};
  proc::sim::ScriptedPipe pipe{clock};
  const int64_t origin = clock.now();
  pid_t owner = table.spawn(SimProcessTable::initPid, "/opt/host/Host");
  pid_t self = table.spawn(owner, "/opt/host/pulsewarden");
  std::unique_ptr<Watchdog> watchdog = std::make_unique<Watchdog>(table, clock, pipe);
  std::optional<int> ended;

  World() { table.setOwnPid(self); }
  // Every hold on a process is given back, on every path, by the end of the
  // watchdog at the latest: on the real system each is three descriptors.
  ~World() {
    watchdog.reset();
    EXPECT_EQ(table.holdsOpen(), 0u);
  }

  pid_t renderer(double cpuRate = 0, uint64_t footprint = 0, double cpuSecondsUsed = 0) {
    return table.spawn(owner, rendererPath, cpuRate, footprint, cpuSecondsUsed);
  }
  int64_t at(double seconds) const { return origin + static_cast<int64_t>(seconds * oneSecond); }
  double seconds() const { return static_cast<double>(clock.now() - origin) / oneSecond; }
  void atSecond(double seconds, std::function<void()> action) { clock.at(at(seconds), std::move(action)); }

  std::optional<int> start() { return ended = watchdog->start(rendererPath, owner); }
  // Starts if need be, then turns until `seconds` of virtual time or the end.
  std::optional<int> runUntil(double seconds) {
    if (!ended && clock.now() == origin && pipe.lines().empty()) start();
    while (!ended && clock.now() < at(seconds)) ended = watchdog->turn();
    return ended;
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> texts;
    for (const auto& line : pipe.lines()) texts.push_back(line.text);
    return texts;
  }
  std::vector<std::string> stops() const {
    std::vector<std::string> texts;
    for (const auto& line : pipe.lines())
      if (line.text.starts_with("STOP ")) texts.push_back(line.text);
    return texts;
  }
  double secondsOfLine(const std::string& text) const {
    for (const auto& line : pipe.lines())
      if (line.text == text) return static_cast<double>(line.timeNanoseconds - origin) / oneSecond;
    return -1;
  }
  bool killed(pid_t pid) const { return table.signalled(pid, SIGKILL); }
};

std::string stop(pid_t pid, const char* reason) { return "STOP " + std::to_string(pid) + " " + reason + "\n"; }

// The cases of the tables below print as their names, which test listings and
// failures show in place of the structures' raw bytes.
template <class Case>
  requires requires(const Case& c) { std::string_view(c.name); }
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// One renderer alone against its own budgets.
struct AloneCase {
  const char* name;
  double cpuRate;
  uint64_t footprint;
  double cpuSecondsUsed;  // before the watchdog first sees it
  proc::TimeBase timeBase;
  double runSeconds;
  const char* reason;  // null: never stopped
  double earliest, latest;  // when the STOP line comes, in seconds
};

class WatchdogRendererAlone : public testing::TestWithParam<AloneCase> {};

TEST_P(WatchdogRendererAlone, IsStoppedExactlyWhenItsBudgetSays) {
  const AloneCase& c = GetParam();
  World world;
  world.table.setTimeBase(c.timeBase);
  pid_t renderer = world.renderer(c.cpuRate, c.footprint, c.cpuSecondsUsed);
  EXPECT_EQ(world.runUntil(c.runSeconds), std::nullopt);
  if (!c.reason) {
    EXPECT_TRUE(world.stops().empty());
    EXPECT_TRUE(world.table.signals().empty());
    return;
  }
  ASSERT_EQ(world.stops(), std::vector<std::string>{stop(renderer, c.reason)});
  double when = world.secondsOfLine(stop(renderer, c.reason));
  EXPECT_GE(when, c.earliest);
  EXPECT_LE(when, c.latest);
  EXPECT_TRUE(world.killed(renderer));
  EXPECT_FALSE(world.table.exists(renderer));
}

constexpr proc::TimeBase nanosecondBase{1, 1};
constexpr proc::TimeBase oddTicks{125, 3};  // 41.67 ns a tick

INSTANTIATE_TEST_SUITE_P(
    Pulsewarden, WatchdogRendererAlone,
    testing::Values(
        AloneCase{"SixtyFivePercentForEver", 0.65, 0, 0, nanosecondBase, 600, nullptr, 0, 0},
        // 6.0 / 0.35 is 17.1 s, less the first turn's refill, which the cap
        // takes since the refill is capped before the charge.
        AloneCase{"FullSpeedAfterSeventeenSeconds", 1.0, 0, 0, nanosecondBase, 30, "cpu", 16.75, 16.75},
        AloneCase{"FullSpeedInOddTicks", 1.0, 0, 0, oddTicks, 30, "cpu", 16.75, 16.75},
        AloneCase{"SixPointFiveUsedBeforeFirstSight", 0, 0, 6.5, nanosecondBase, 2, "cpu", 0, 0},
        AloneCase{"ExactlySixUsedBeforeFirstSight", 0, 0, 6.0, nanosecondBase, 5, nullptr, 0, 0},
        AloneCase{"ExactlyTwoGiB", 0, 2 * giB, 0, nanosecondBase, 5, nullptr, 0, 0},
        AloneCase{"OneByteOverTwoGiB", 0, 2 * giB + 1, 0, nanosecondBase, 2, "memory", 0, 0},
        AloneCase{"OverBothIsMemory", 1.0, 2 * giB + 1, 6.5, nanosecondBase, 2, "memory", 0, 0}),
    [](const testing::TestParamInfo<AloneCase>& info) { return info.param.name; });

TEST(WatchdogSharedBudgets, ThreeRenderersLoseOneToTotalCpuAndTheOthersSurvive) {
  World world;
  pid_t first = world.renderer(0.6);
  pid_t second = world.renderer(0.6);
  pid_t third = world.renderer(0.6);
  EXPECT_EQ(world.runUntil(300), std::nullopt);
  // Equal charges: the lowest slot pays.
  ASSERT_EQ(world.stops(), std::vector<std::string>{stop(first, "total-cpu")});
  // About 40 s: the shared budget falls by 0.3 a second, less the first
  // turn's refill, which the cap takes.
  EXPECT_DOUBLE_EQ(world.secondsOfLine(stop(first, "total-cpu")), 39.0);
  EXPECT_TRUE(world.table.exists(second));
  EXPECT_TRUE(world.table.exists(third));
  EXPECT_EQ(world.table.signals().size(), 1u);
}

TEST(WatchdogSharedBudgets, TotalCpuTakesTheRendererChargedMost) {
  World world;
  world.renderer(0.6);
  pid_t busiest = world.renderer(0.64);
  world.renderer(0.62);
  EXPECT_EQ(world.runUntil(60), std::nullopt);
  ASSERT_EQ(world.stops(), std::vector<std::string>{stop(busiest, "total-cpu")});
}

TEST(WatchdogSharedBudgets, TotalMemoryKillsLargestFirstUntilWithinFourGiB) {
  World world;
  // Killed on its own; its memory is not counted in the total.
  pid_t huge = world.renderer(0, 3 * giB);
  world.renderer(0, giB);
  pid_t large = world.renderer(0, 1900 * (giB / 1000));
  pid_t largest = world.renderer(0, 2 * giB);
  pid_t third = world.renderer(0, 1800 * (giB / 1000));
  EXPECT_EQ(world.runUntil(3), std::nullopt);
  // 6.7 GiB: without the largest 4.7, without the next 2.8.
  EXPECT_EQ(world.stops(), (std::vector<std::string>{stop(huge, "memory"), stop(largest, "total-memory"),
                                                     stop(large, "total-memory")}));
  EXPECT_TRUE(world.table.exists(third));
}

TEST(WatchdogSharedBudgets, KilledRenderersAreChargedAndTheBudgetRefillsToItsCapacity) {
  World world;
  pid_t greedy = world.renderer(0, 0, 11.0);
  EXPECT_EQ(world.start(), std::nullopt);
  EXPECT_EQ(world.stops(), std::vector<std::string>{stop(greedy, "cpu")});
  EXPECT_NEAR(world.watchdog->sharedBudget(), 1.0, 1e-9);
  EXPECT_EQ(world.runUntil(10), std::nullopt);
  EXPECT_EQ(world.watchdog->sharedBudget(), 12.0);
}

// A pid that comes back as another process starts over: a full budget, and
// charged all the CPU time the new process has used.
TEST(WatchdogIdentity, ARecycledPidWithMuchCpuBehindItIsChargedAllOfIt) {
  World world;
  pid_t pid = world.renderer(0.6);
  world.atSecond(10, [&] {
    world.table.removeProcess(pid);
    world.table.spawnAt(pid, world.owner, rendererPath, 0, 0, 6.5);
  });
  EXPECT_EQ(world.runUntil(12), std::nullopt);
  EXPECT_EQ(world.stops(), std::vector<std::string>{stop(pid, "cpu")});
  EXPECT_DOUBLE_EQ(world.secondsOfLine(stop(pid, "cpu")), 10.0);
}

TEST(WatchdogIdentity, ARecycledPidGetsAFullBudget) {
  World world;
  pid_t pid = world.renderer(1.0);
  // After 14 s at full speed the old process has about 1.1 CPU-seconds left.
  world.atSecond(14, [&] {
    world.table.removeProcess(pid);
    world.table.spawnAt(pid, world.owner, rendererPath, 1.0);
  });
  EXPECT_EQ(world.runUntil(40), std::nullopt);
  ASSERT_EQ(world.stops(), std::vector<std::string>{stop(pid, "cpu")});
  EXPECT_NEAR(world.secondsOfLine(stop(pid, "cpu")), 14 + 16.8, 0.3);
}

// A tracked renderer that calls exec keeps its pid and everything held on it,
// but runs another program now: it is no longer charged, nor ever killed.
TEST(WatchdogIdentity, ARendererThatExecsAnotherProgramIsNoLongerWatched) {
  World world;
  pid_t pid = world.renderer(1.0);
  world.atSecond(5, [&] { world.table.process(pid).path = "/usr/bin/other"; });
  EXPECT_EQ(world.runUntil(30), std::nullopt);
  EXPECT_TRUE(world.stops().empty());
  EXPECT_TRUE(world.table.signals().empty());
  for (size_t slot = 0; slot < Watchdog::slotCount; ++slot) EXPECT_NE(world.watchdog->entry(slot).record.pid, pid);
}

TEST(WatchdogIdentity, OnlyRendererChildrenOfTheOwnerAreEverTouched) {
  World world;
  world.table.spawn(world.owner, "/opt/host/Host Helper (GPU)", 1.0, 3 * giB);
  pid_t renderer = world.renderer();
  world.table.spawn(renderer, rendererPath, 1.0, 3 * giB);  // a renderer's own child
  world.table.spawn(SimProcessTable::initPid, rendererPath, 1.0, 3 * giB);
  EXPECT_EQ(world.runUntil(30), std::nullopt);
  EXPECT_TRUE(world.table.signals().empty());
  EXPECT_TRUE(world.stops().empty());
}

TEST(WatchdogChildren, TheTableHoldsTheOwnersChildrenUpTo256) {
  World world;
  std::vector<pid_t> renderers;
  for (int i = 0; i < 255; ++i) renderers.push_back(world.renderer());  // 256 with pulsewarden
  pid_t extra = 0;
  world.atSecond(2, [&] { extra = world.renderer(); });
  EXPECT_EQ(world.runUntil(1), std::nullopt);
  EXPECT_TRUE(world.table.signals().empty());
  // The 257th child fails the sample: a fatal stop, which takes the tracked
  // renderers and the owner with it.
  EXPECT_EQ(world.runUntil(5), 70);
  EXPECT_DOUBLE_EQ(world.seconds(), 2.0);
  for (pid_t renderer : renderers) EXPECT_TRUE(world.killed(renderer)) << renderer;
  EXPECT_FALSE(world.killed(extra));
  EXPECT_TRUE(world.killed(world.owner));
  EXPECT_TRUE(world.stops().empty());
}

// Slots are taken lowest free first, also after renderers in the middle and
// at the end of the table have gone, and a renderer in a slot above a freed
// one keeps its slot and budget.
TEST(WatchdogChildren, FreedSlotsAreTakenAgainLowestFirst) {
  World world;
  const pid_t first = world.renderer(0.6);
  const pid_t middle = world.renderer(0.6);
  const pid_t last = world.renderer(0.6);
  world.atSecond(5, [&] { world.table.removeProcess(middle); });
  pid_t refill = 0;
  world.atSecond(7, [&] { refill = world.renderer(); });
  world.atSecond(9, [&] { world.table.removeProcess(last); });
  pid_t later = 0;
  world.atSecond(11, [&] { later = world.renderer(); });
  const auto slotPids = [&] {
    std::vector<pid_t> pids;
    for (size_t slot = 0; slot < 4; ++slot) pids.push_back(world.watchdog->entry(slot).record.pid);
    return pids;
  };
  EXPECT_EQ(world.runUntil(6), std::nullopt);
  EXPECT_EQ(slotPids(), (std::vector<pid_t>{first, 0, last, 0}));
  // Charged all of its 3.6 CPU-seconds as a newcomer it would be near 2.4.
  EXPECT_GT(world.watchdog->entry(2).budget, 5.8);
  EXPECT_EQ(world.runUntil(8), std::nullopt);
  EXPECT_EQ(slotPids(), (std::vector<pid_t>{first, refill, last, 0}));
  EXPECT_EQ(world.runUntil(10), std::nullopt);
  EXPECT_EQ(slotPids(), (std::vector<pid_t>{first, refill, 0, 0}));
  EXPECT_EQ(world.runUntil(12), std::nullopt);
  EXPECT_EQ(slotPids(), (std::vector<pid_t>{first, refill, later, 0}));
  EXPECT_TRUE(world.stops().empty());
}

// A child that cannot be read is skipped only when it is shown to be gone or a
// zombie.
struct UnreadableCase {
  const char* name;
  std::function<void(World&, pid_t)> arrange;
  std::optional<int> ending;
};

class WatchdogUnreadableChild : public testing::TestWithParam<UnreadableCase> {};

TEST_P(WatchdogUnreadableChild, IsSkippedOnlyWhenGoneOrAZombie) {
  World world;
  pid_t tracked = world.renderer();
  pid_t child = world.renderer(1.0, 3 * giB, 7.0);
  GetParam().arrange(world, child);
  EXPECT_EQ(world.runUntil(2), GetParam().ending);
  if (GetParam().ending) {
    EXPECT_TRUE(world.killed(world.owner));
    EXPECT_EQ(world.lines(), std::vector<std::string>{});  // not even READY
  } else {
    EXPECT_FALSE(world.killed(child));
    EXPECT_EQ(world.lines().front(), "READY 1\n");
  }
  // A fatal stop takes the renderer already tracked in that sample with it.
  EXPECT_EQ(world.killed(tracked), GetParam().ending.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Pulsewarden, WatchdogUnreadableChild,
    testing::Values(
        UnreadableCase{"VanishesBetweenPathAndUsage",
                       [](World& world, pid_t child) { world.table.process(child).readsUntilGone = 2; },
                       std::nullopt},
        UnreadableCase{"VanishesAfterItsPath",
                       [](World& world, pid_t child) { world.table.process(child).readsUntilGone = 1; },
                       std::nullopt},
        UnreadableCase{"Zombie", [](World& world, pid_t child) { world.table.exitProcess(child); }, std::nullopt},
        UnreadableCase{"OtherProgramWithUnreadableUsage",
                       [](World& world, pid_t child) {
                         world.table.process(child).path = "/usr/bin/other";
                         world.table.process(child).usageErrno = EACCES;
                       },
                       std::nullopt},
        // The system withholds the path of a live process that is not
        // dumpable; what cannot be shown to be a renderer is left alone.
        UnreadableCase{"LiveWithWithheldPath",
                       [](World& world, pid_t child) { world.table.process(child).pathErrno = EACCES; },
                       std::nullopt},
        UnreadableCase{"LiveWithPathTooLong",
                       [](World& world, pid_t child) { world.table.process(child).pathErrno = ENOSPC; },
                       std::nullopt},
        UnreadableCase{"LiveWithFailingPath",
                       [](World& world, pid_t child) { world.table.process(child).pathErrno = EIO; }, 70},
        UnreadableCase{"LiveWithUnreadableUsage",
                       [](World& world, pid_t child) { world.table.process(child).usageErrno = EACCES; }, 70},
        UnreadableCase{"FailingPathAndUnreadableStatus",
                       [](World& world, pid_t child) {
                         world.table.process(child).pathErrno = EIO;
                         world.table.process(child).statusErrno = EACCES;
                       },
                       70}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// Every way the watch ends after it began.
struct EndingCase {
  const char* name;
  std::function<void(World&)> arrange;  // what happens at 3.1 s (or later)
  int status;
  bool ownerKilled;
  bool renderersKilled;
  double endsBy;  // seconds of virtual time
};

class WatchdogEnding : public testing::TestWithParam<EndingCase> {};

TEST_P(WatchdogEnding, KillsWhatItMustAndEndsWithItsStatus) {
  const EndingCase& c = GetParam();
  World world;
  pid_t first = world.renderer(0.2);
  pid_t second = world.renderer(0.3);
  c.arrange(world);
  EXPECT_EQ(world.runUntil(10), c.status);
  EXPECT_LE(world.seconds(), c.endsBy);
  EXPECT_EQ(world.killed(world.owner), c.ownerKilled);
  EXPECT_EQ(world.killed(first), c.renderersKilled);
  EXPECT_EQ(world.killed(second), c.renderersKilled);
  // Kills on the way out are not reported.
  EXPECT_TRUE(world.stops().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Pulsewarden, WatchdogEnding,
    testing::Values(
        EndingCase{"InputClosed", [](World& w) { w.pipe.inputAt(w.at(3.1), ScriptedInput::endOfFile); }, 0,
                   false, true, 3.1},
        EndingCase{"AByteOnInput", [](World& w) { w.pipe.inputAt(w.at(3.1), ScriptedInput::byte); }, 70, true,
                   true, 3.1},
        EndingCase{"InputReadFails", [](World& w) { w.pipe.inputAt(w.at(3.1), ScriptedInput::readError); }, 70,
                   true, true, 3.1},
        EndingCase{"WaitFails", [](World& w) { w.pipe.inputAt(w.at(3.1), ScriptedInput::waitError); }, 70, true,
                   true, 3.1},
        // The renderers now belong to pid 1 and are still killed.
        EndingCase{"OwnerDies", [](World& w) { w.atSecond(3.1, [&w] { w.table.removeProcess(w.owner); }); }, 0,
                   false, true, 3.25},
        EndingCase{"OwnerReplacedUnderItsPid",
                   [](World& w) {
                     w.atSecond(3.1, [&w] {
                       pid_t owner = w.owner;
                       w.table.removeProcess(owner);
                       w.table.spawnAt(owner, 1, "/opt/host/Host");
                       w.table.process(w.self).parentPid = owner;
                     });
                   },
                   0, false, true, 3.25},
        EndingCase{"ClockStepsBack", [](World& w) { w.atSecond(3.1, [&w] { w.clock.jumpTo(w.at(1)); }); }, 70,
                   true, true, 3.25},
        // Not a fatal stop: nothing is killed.
        EndingCase{"ClockUnreadable", [](World& w) { w.atSecond(3.1, [&w] { w.clock.failReads(true); }); }, 70,
                   false, false, 3.25},
        EndingCase{"BeatCannotBeWrittenWhole", [](World& w) { w.pipe.limitOutput(8 + 7 + 3); }, 70, true, true,
                   2.0}),
    [](const testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

TEST(WatchdogStops, ARendererThatCannotBeKilledIsAFatalStop) {
  World world;
  pid_t stubborn = world.renderer(0, 0, 6.5);
  world.table.process(stubborn).unkillable = true;
  EXPECT_EQ(world.start(), 70);
  EXPECT_TRUE(world.killed(world.owner));
  EXPECT_TRUE(world.lines().empty());
}

TEST(WatchdogStops, ARendererGoneBeforeItCouldBeKilledIsNotReported) {
  World world;
  pid_t quitter = world.renderer(0, 0, 6.5);
  // Four reads for the sample (path, then status, usage, path), one for the
  // kill's fresh look; the next finds it gone.
  world.table.process(quitter).readsUntilGone = 5;
  EXPECT_EQ(world.runUntil(2), std::nullopt);
  EXPECT_FALSE(world.killed(quitter));
  EXPECT_TRUE(world.stops().empty());
  EXPECT_FALSE(world.killed(world.owner));
}

TEST(WatchdogStops, APidRecycledBeforeTheKillLeavesTheNewProcessAloneAndUnreported) {
  World world;
  pid_t pid = world.renderer(0, 0, 6.5);
  // The sample's four reads; the kill's fresh look finds another process.
  world.table.process(pid).readsUntilReplaced = 4;
  EXPECT_EQ(world.runUntil(2), std::nullopt);
  EXPECT_TRUE(world.table.signals().empty());
  EXPECT_TRUE(world.table.exists(pid));
  EXPECT_TRUE(world.stops().empty());
}

TEST(WatchdogStops, AStopLineThatCannotBeWrittenWholeIsAFatalStop) {
  World world;
  pid_t calm = world.renderer();
  world.renderer(1.0);
  world.pipe.limitOutput(8 + 17 * 7 + 4);  // READY, 17 beats, a cut STOP line
  EXPECT_EQ(world.runUntil(30), 70);
  EXPECT_TRUE(world.killed(calm));
  EXPECT_TRUE(world.killed(world.owner));
}

struct StartCase {
  const char* name;
  std::function<void(World&)> arrange;
  int status;
  bool ownerKilled;
};

class WatchdogStartUp : public testing::TestWithParam<StartCase> {};

TEST_P(WatchdogStartUp, EndsWithItsStatusAndWritesNothing) {
  World world;
  GetParam().arrange(world);
  EXPECT_EQ(world.start(), GetParam().status);
  EXPECT_EQ(world.killed(world.owner), GetParam().ownerKilled);
  for (const auto& line : world.lines()) EXPECT_FALSE(line.ends_with("\n")) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Pulsewarden, WatchdogStartUp,
    testing::Values(
        StartCase{"NoSignalByIdentity", [](World& w) { w.table.setSignalAvailable(false); }, 69, false},
        StartCase{"TimeBaseZeroNumerator", [](World& w) { w.table.setTimeBase({0, 1}); }, 69, false},
        StartCase{"TimeBaseZeroDenominator", [](World& w) { w.table.setTimeBase({1, 0}); }, 69, false},
        StartCase{"OwnerUnreadable", [](World& w) { w.table.process(w.owner).statusErrno = EACCES; }, 69, false},
        StartCase{"NonBlockingFails", [](World& w) { w.pipe.failNonBlocking(); }, 70, false},
        StartCase{"ClockUnreadable", [](World& w) { w.clock.failReads(true); }, 70, false},
        StartCase{"ReadyCutShort", [](World& w) { w.pipe.limitOutput(5); }, 70, true},
        StartCase{"TooManyChildren",
                  [](World& w) {
                    for (int i = 0; i < 256; ++i) w.renderer();
                  },
                  70, true}),
    [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST(WatchdogLines, ReadyThenABeatEachSecondWithStopsBeforeTheirTurnsBeat) {
  World world;
  pid_t late = 0;
  world.atSecond(2, [&] { late = world.renderer(0, 3 * giB); });
  EXPECT_EQ(world.runUntil(4), std::nullopt);
  EXPECT_EQ(world.lines(), (std::vector<std::string>{"READY 1\n", "BEAT 1\n", stop(late, "memory"), "BEAT 1\n",
                                                     "BEAT 1\n", "BEAT 1\n"}));
  EXPECT_TRUE(world.pipe.nonBlocking());
  EXPECT_TRUE(world.pipe.brokenPipeIgnored());
  std::vector<double> beats;
  for (const auto& line : world.pipe.lines())
    if (line.text == "BEAT 1\n") beats.push_back(static_cast<double>(line.timeNanoseconds - world.origin) / oneSecond);
  EXPECT_EQ(beats, (std::vector<double>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace pulsewarden
