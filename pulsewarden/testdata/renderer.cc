// A stand-in renderer for the watchdog's tests:
//   pulsewarden_test_renderer <cpu-seconds> <threads>
// burns <cpu-seconds> of CPU time on <threads> threads, writes "ready" on
// standard output, then idles until it is killed.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

double processCpuSeconds() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const double burn = strtod(argv[1], nullptr);
  const int threads = atoi(argv[2]);
  std::vector<std::thread> burners;
  for (int i = 0; i < threads; ++i)
    burners.emplace_back([burn] {
      volatile unsigned spin = 0;
      while (processCpuSeconds() < burn)
        for (int step = 0; step < 100000; ++step) spin = spin + 1;
    });
  for (auto& burner : burners) burner.join();
  if (write(STDOUT_FILENO, "ready\n", 6) != 6) return 70;
  for (;;) pause();
}
