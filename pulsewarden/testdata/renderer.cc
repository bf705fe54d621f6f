// A stand-in renderer for the watchdog's tests:
//   pulsewarden_test_renderer <cpu-seconds> <threads> [<heap-MiB>]
// burns <cpu-seconds> of CPU time on <threads> threads, writes "ready" on
// standard output, then idles until it is killed. With <heap-MiB> it first
// fills that much memory of its own and, once ready, exits when its standard
// input ends: a large heap makes its exit take the kernel a while.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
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
  if (argc != 3 && argc != 4) return 64;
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
  const size_t heapBytes = argc == 4 ? static_cast<size_t>(atol(argv[3])) << 20 : 0;
  if (heapBytes > 0) {
    char* heap = static_cast<char*>(malloc(heapBytes));
    if (!heap) return 70;
    memset(heap, 1, heapBytes);
  }
  if (write(STDOUT_FILENO, "ready\n", 6) != 6) return 70;
  if (heapBytes > 0) {
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    _exit(0);
  }
  for (;;) pause();
}
