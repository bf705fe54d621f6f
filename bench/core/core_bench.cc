// Costs of the core runtime on the paths the companions take per request or
// per frame: reading and writing a request line, making and parsing tokens,
// handing work to a serial queue, hopping a coroutine, and how late a zero
// leeway timer fires.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/serial_queue.h"
#include "core/task.h"
#include "core/uuid.h"
#include "core/worker_pool.h"

namespace {

using namespace std::chrono_literals;

const std::string pasteLine =
    R"({"id":17,"op":"paste","ticket":"6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f",)"
    R"("marker":"0f1e2d3c-4b5a-4697-a8b9-cadbecfd0e1f","changeCount":42,"expiresAt":"1234567890123"})";

// The longest line the text service accepts: an insert whose text fills it.
std::string longestInsertLine() {
  std::string head = R"({"id":1,"op":"insert","token":"6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f","text":")";
  std::string text;
  while (head.size() + text.size() + 2 < 200'000) text += "d\xC3\xBCnya \xE2\x80\x94 ";
  text.resize(200'000 - head.size() - 2);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return head + text + "\"}";
}

void BM_ParseJsonLine_Paste(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::parseJsonLine(pasteLine));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pasteLine.size()));
}
BENCHMARK(BM_ParseJsonLine_Paste);

void BM_ParseJsonLine_Longest(benchmark::State& state) {
  const std::string line = longestInsertLine();
  if (!core::parseJsonLine(line)) state.SkipWithError("fixture line does not parse");
  for (auto _ : state) benchmark::DoNotOptimize(core::parseJsonLine(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseJsonLine_Longest);

void BM_WriteJson_Reply(benchmark::State& state) {
  core::Json reply = {{"id", 17}, {"status", "paste-required"}, {"ticket", "6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f"},
                      {"pid", 4242}, {"space", true}, {"startSeconds", 1700000000}, {"startMicros", 123456}};
  for (auto _ : state) benchmark::DoNotOptimize(core::writeJson(reply));
}
BENCHMARK(BM_WriteJson_Reply);

void BM_Uuid_RandomText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::Uuid::random().text());
}
BENCHMARK(BM_Uuid_RandomText);

void BM_Uuid_Parse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::Uuid::parse("0f1e2d3c-4b5a-4697-A8B9-cadbecfd0e1f"));
}
BENCHMARK(BM_Uuid_Parse);

// Items posted in bulk, then one sync to wait for the last: throughput.
void BM_SerialQueue_Async(benchmark::State& state) {
  core::SerialQueue queue("bench.async");
  long ran = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) queue.async([&ran] { ++ran; });
    (void)queue.sync([] {});
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SerialQueue_Async)->UseRealTime();

// One round trip to the queue's thread and back.
void BM_SerialQueue_Sync(benchmark::State& state) {
  core::SerialQueue queue("bench.sync");
  int value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(queue.sync([&value] { return ++value; }));
}
BENCHMARK(BM_SerialQueue_Sync)->UseRealTime();

core::Task<int> hopThere(core::SerialQueue& queue, core::Executor& pool) {
  co_await core::resumeOn(queue);
  co_await core::resumeOn(pool);
  co_return 1;
}

// A coroutine moved onto a queue, then onto the pool, then collected.
void BM_Task_TwoHops(benchmark::State& state) {
  core::SerialQueue queue("bench.task");
  core::WorkerPool pool(2);
  for (auto _ : state) benchmark::DoNotOptimize(core::runBlocking(hopThere(queue, pool)));
}
BENCHMARK(BM_Task_TwoHops)->UseRealTime();

// How late the runs of a 33 ms frame tick come, against their grid (start +
// k * interval). Reported in microseconds: mean and worst over the runs.
void BM_RepeatingTimer_Lateness(benchmark::State& state) {
  const auto interval = std::chrono::milliseconds(state.range(0));
  constexpr int runCount = 30;
  std::vector<double> lateness;
  for (auto _ : state) {
    core::SerialQueue queue("bench.timer");
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::chrono::steady_clock::time_point> fired;
    auto start = std::chrono::steady_clock::now();
    auto timer = queue.scheduleRepeating(interval, [&] {
      std::lock_guard lock(mutex);
      if (fired.size() < runCount) fired.push_back(std::chrono::steady_clock::now());
      if (fired.size() == runCount) finished.notify_one();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return fired.size() == runCount; });
    for (int k = 0; k < runCount; ++k) {
      lateness.push_back(std::chrono::duration<double, std::micro>(fired[k] - (start + k * interval)).count());
    }
  }
  double sum = 0;
  for (double l : lateness) sum += l;
  state.counters["late_mean_us"] = sum / static_cast<double>(lateness.size());
  state.counters["late_max_us"] = *std::max_element(lateness.begin(), lateness.end());
}
BENCHMARK(BM_RepeatingTimer_Lateness)->Arg(33)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
