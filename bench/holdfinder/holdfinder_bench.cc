// A whole-system scan for one target, in process (no program start), on the
// real /proc: the cost per scan and per process, with the newest kernel
// interfaces and with the /proc texts older kernels offer.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/monotonic_clock.h"
#include "holdfinder/scan.h"
#include "platform/proc/linux/file_table.h"

namespace {

using proc::linux_proc::LinuxFileTable;

class DiscardedReport final : public holdfinder::Report {
 public:
  DiscardedReport() : Report(-1) {}

 protected:
  bool write(const char*, size_t) override { return true; }
};

// A folder and a file in it that nobody holds, so that every process is
// examined to the end; removed when the program ends.
class UnheldTarget {
 public:
  UnheldTarget() : folder_((std::filesystem::temp_directory_path() / "holdfinder-bench-XXXXXX").string()) {
    if (!mkdtemp(folder_.data())) return;
    file_ = folder_ + "/unheld";
    if (FILE* f = fopen(file_.c_str(), "w")) fclose(f);
  }
  ~UnheldTarget() {
    unlink(file_.c_str());
    rmdir(folder_.c_str());
  }
  holdfinder::Target target(bool directory) const {
    struct stat status {};
    stat(directory ? folder_.c_str() : file_.c_str(), &status);
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino), directory, nullptr};
  }

 private:
  std::string folder_;
  std::string file_;
};

const UnheldTarget unheld;

void scan(benchmark::State& state, bool directory, LinuxFileTable::KernelInterfaces interfaces) {
  const holdfinder::Target target = unheld.target(directory);
  uint64_t processes = 0;
  core::MonotonicClock clock;
  for (auto _ : state) {
    LinuxFileTable files(interfaces);
    DiscardedReport report;
    holdfinder::Counters counters;
    holdfinder::UncertainTable uncertain;
    holdfinder::Reason reason = holdfinder::scanProcesses(target, files, clock, report, counters, uncertain);
    if (reason != holdfinder::Reason::none) state.SkipWithError(holdfinder::reasonText(reason));
    processes = counters.processes;
  }
  state.counters["processes"] = static_cast<double>(processes);
  state.counters["per_process"] = benchmark::Counter(static_cast<double>(processes) * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ScanForFile(benchmark::State& state) { scan(state, false, LinuxFileTable::KernelInterfaces::newest); }
void BM_ScanForDirectory(benchmark::State& state) { scan(state, true, LinuxFileTable::KernelInterfaces::newest); }
void BM_ScanForFileWithProcTexts(benchmark::State& state) {
  scan(state, false, LinuxFileTable::KernelInterfaces::textOnly);
}

BENCHMARK(BM_ScanForFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanForDirectory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanForFileWithProcTexts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
