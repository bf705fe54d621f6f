// The cost of one watchdog sample on the real system with 1, 16 and 256 idle
// renderer children, and what that costs at four samples a second; once with
// the children from the kernel's children lists (where the kernel has them)
// and once from the scan of /proc that stands in where it has not. The
// benchmark process is the owner; its children are forks of itself, so they
// run the renderer executable (its own).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <vector>

#include "core/monotonic_clock.h"
#include "platform/proc/linux/process_control.h"
#include "pulsewarden/watchdog.h"

namespace {

// Lines go nowhere; standard input never has anything.
class SilentPipe final : public proc::HostPipe {
 public:
  bool makeNonBlocking() override { return true; }
  void ignoreBrokenPipe() override {}
  proc::InputWait waitForInput(int) override { return proc::InputWait::timedOut; }
  proc::InputRead readByte() override { return proc::InputRead::wouldBlock; }
  long writeLine(const char*, size_t length) override { return static_cast<long>(length); }
};

// Idle children that end when the object goes.
class Children {
 public:
  explicit Children(int count) {
    if (pipe(release_) != 0) abort();
    for (int i = 0; i < count; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        close(release_[1]);
        char byte;
        (void)!read(release_[0], &byte, 1);
        _exit(0);
      }
      pids_.push_back(pid);
    }
    close(release_[0]);
  }
  ~Children() {
    close(release_[1]);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }

 private:
  int release_[2];
  std::vector<pid_t> pids_;
};

double processCpuSeconds() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

int systemProcesses() {
  int count = 0;
  DIR* all = opendir("/proc");
  while (dirent* entry = readdir(all)) count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9';
  closedir(all);
  return count;
}

void BM_Sample(benchmark::State& state) {
  Children children(static_cast<int>(state.range(0)));
  using Source = proc::linux_proc::LinuxProcessControl::ChildrenSource;
  proc::linux_proc::LinuxProcessControl control(state.range(1) ? Source::scan : Source::automatic);
  static core::MonotonicClock clock;
  static SilentPipe pipe;
  auto watchdog = std::make_unique<pulsewarden::Watchdog>(control, clock, pipe);
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  self[length > 0 ? length : 0] = '\0';
  if (watchdog->start(self, getpid())) {
    state.SkipWithError("the watchdog did not start");
    return;
  }
  size_t tracked = 0;
  for (size_t slot = 0; slot < pulsewarden::Watchdog::slotCount; ++slot) tracked += watchdog->entry(slot).record.pid != 0;
  if (tracked != static_cast<size_t>(state.range(0))) {
    state.SkipWithError("not every child is tracked");
    return;
  }

  const double cpuBefore = processCpuSeconds();
  for (auto _ : state)
    if (!watchdog->sample(0.25)) state.SkipWithError("a sample failed");
  const double cpuPerSample = (processCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
  state.counters["cpu_us_per_sample"] = cpuPerSample * 1e6;
  state.counters["core_percent_at_4Hz"] = cpuPerSample * 4 * 100;
  state.counters["children_scanned_from"] = control.hasChildrenLists() ? 0 : systemProcesses();
}
BENCHMARK(BM_Sample)
    ->ArgNames({"renderers", "scan"})
    ->ArgsProduct({{1, 16, 256}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
