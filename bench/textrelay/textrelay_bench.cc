// textrelay against simdesk, as the host drives it: the capture + insert
// round trip on the direct route (median and 99th percentile per pair, and
// the context switches and processor time of the service and the desk per
// pair), the service's memory over 100,000 requests, and the end on a
// malformed line; for the paste route, "paste" to "inserted", the guardian's
// start to "prepared" and "commit" to "ready", the snapshot of a 64 MiB
// clipboard against a plain copy of its bytes, and the service's memory over
// 10,000 paste flows.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "platform/desk/sim/client.h"
#include "core/uuid.h"
#include "platform/desk/sim/daemon.h"
#include "platform/desk/sim/paste_client.h"
#include "platform/desk/sim/protocol.h"
#include "textrelay/clipboard.h"
#include "core/monotonic_clock.h"
#include "platform/proc/linux/process_identities.h"
#include "textrelay/limits.h"

namespace {

using core::Json;

// The sum of the numeric fields named `keys` in /proc/<pid>/status.
long statusFields(pid_t pid, std::initializer_list<std::string_view> keys) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long sum = 0;
  for (std::string line; std::getline(status, line);) {
    for (std::string_view key : keys) {
      if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':') {
        sum += std::stol(line.substr(key.size() + 1));
      }
    }
  }
  return sum;
}

long contextSwitches(pid_t pid) {
  return statusFields(pid, {"voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"});
}

// Nanoseconds the process has run on a processor (the scheduler's own sum).
double cpuNanoseconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  schedstat >> ns;
  return ns;
}

std::string bin() {
  const char* dir = std::getenv("COMPANIONS_BIN");
  return dir ? dir : "build/bin";
}

pid_t forkOrDie(const char* what) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(what);
  if (pid == 0) prctl(PR_SET_PDEATHSIG, SIGKILL);
  return pid;
}

void reap(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// textrelay (or its guardian) as a child with pipes on both ends.
class Relay {
 public:
  explicit Relay(const std::string& socketPath, bool guardian = false) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0) throw std::runtime_error("pipe");
    pid_ = forkOrDie("fork textrelay");
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      if (!socketPath.empty()) setenv("SIMDESK_SOCKET", socketPath.c_str(), 1);
      const std::string program = bin() + "/textrelay";
      if (guardian) {
        execl(program.c_str(), program.c_str(), "--clipboard-guardian", static_cast<char*>(nullptr));
      } else {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Relay() {
    close(input_);
    close(output_);
    if (pid_ > 0) reap(pid_);
  }

  void send(const std::string& line) {
    const std::string bytes = line + '\n';
    if (write(input_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) throw std::runtime_error("write");
  }
  std::string reply() {
    size_t newline;
    while ((newline = buffer_.find('\n')) == std::string::npos) {
      char chunk[4096];
      const ssize_t count = read(output_, chunk, sizeof chunk);
      if (count <= 0) throw std::runtime_error("textrelay ended");
      buffer_.append(chunk, size_t(count));
    }
    std::string line = buffer_.substr(0, newline);
    buffer_.erase(0, newline + 1);
    return line;
  }
  std::string ask(const std::string& line) {
    send(line);
    return reply();
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // Resident and peak resident memory in kB, from /proc.
  std::pair<long, long> memory() const { return {statusFields(pid_, {"VmRSS"}), statusFields(pid_, {"VmHWM"})}; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

// simdesk with an editor (a real process) whose focused field is in front.
struct Desk {
  Desk() : daemon(start()), control(connect(daemon)) {
    editor = forkOrDie("fork editor");
    if (editor == 0) {
      while (true) pause();
    }
    must({{"op", "app"}, {"pid", editor}});
    Json window = must({{"op", "element"}, {"parent", {editor, 0}}, {"role", "AXWindow"}})["element"];
    field = must({{"op", "element"}, {"parent", window}, {"role", "AXTextField"}, {"text", "Hello"}})["element"];
    must({{"op", "focus"}, {"element", field}});
    must({{"op", "front"}, {"pid", editor}});
  }
  ~Desk() { reap(editor); }

  static desk::sim::Daemon start() {
    auto daemon = desk::sim::Daemon::startBuilt();
    if (!daemon) throw std::runtime_error(daemon.error());
    return std::move(*daemon);
  }
  static desk::sim::Control connect(const desk::sim::Daemon& daemon) {
    auto control = desk::sim::Control::connect(daemon.socketPath());
    if (!control) throw std::runtime_error(control.error());
    return std::move(*control);
  }
  Json must(const Json& request) {
    auto reply = control.must(request);
    if (!reply) throw std::runtime_error(reply.error());
    return *reply;
  }

  desk::sim::Daemon daemon;
  desk::sim::Control control;
  pid_t editor = -1;
  Json field;
};

// One capture and an insert of "word" into what it captured: the token and
// the insert's reply. Throws when the capture fails.
std::pair<std::string, std::string> captureThenInsert(Relay& relay, uint64_t& id) {
  const std::string captured = relay.ask(R"({"id":)" + std::to_string(++id) + R"(,"op":"capture"})");
  const size_t at = captured.find("\"token\":\"");
  if (at == std::string::npos) throw std::runtime_error("capture: " + captured);
  std::string token = captured.substr(at + 9, 36);
  std::string reply = relay.ask(R"({"id":)" + std::to_string(++id) + R"(,"op":"insert","token":")" + token +
                                R"(","text":"word"})");
  return {std::move(token), std::move(reply)};
}

// One capture and one insert; throws unless both succeed.
void captureAndInsert(Relay& relay, uint64_t& id) {
  const std::string inserted = captureThenInsert(relay, id).second;
  if (inserted.find("\"inserted\"") == std::string::npos) throw std::runtime_error("insert: " + inserted);
}

void BM_CaptureInsertRoundTrip(benchmark::State& state) {
  Desk desk;
  Relay relay(desk.daemon.socketPath());
  uint64_t id = 0;
  captureAndInsert(relay, id);  // the first pair teaches the client its runs of reads
  std::vector<double> microseconds;
  const long relaySwitches = contextSwitches(relay.pid());
  const long deskSwitches = contextSwitches(desk.daemon.pid());
  const double relayCpu = cpuNanoseconds(relay.pid());
  const double deskCpu = cpuNanoseconds(desk.daemon.pid());
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    captureAndInsert(relay, id);
    microseconds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
  }
  const double pairs = double(microseconds.size());
  std::sort(microseconds.begin(), microseconds.end());
  state.counters["median_us"] = microseconds[microseconds.size() / 2];
  state.counters["p99_us"] = microseconds[microseconds.size() * 99 / 100];
  state.counters["relay_switches"] = double(contextSwitches(relay.pid()) - relaySwitches) / pairs;
  state.counters["desk_switches"] = double(contextSwitches(desk.daemon.pid()) - deskSwitches) / pairs;
  state.counters["relay_cpu_us"] = (cpuNanoseconds(relay.pid()) - relayCpu) / pairs / 1000;
  state.counters["desk_cpu_us"] = (cpuNanoseconds(desk.daemon.pid()) - deskCpu) / pairs / 1000;
}
BENCHMARK(BM_CaptureInsertRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// One Accessibility read through the desk client: the unit a request's cost
// is made of.
void BM_DeskAttributeRead(benchmark::State& state) {
  Desk desk;
  auto client = desk::sim::Client::connect(desk.daemon.socketPath());
  const desk::Element field = *desk::sim::elementFromJson(desk.field);
  for (auto _ : state) {
    auto role = client->copyAttributeValue(field, "AXRole");
    benchmark::DoNotOptimize(role);
  }
}
BENCHMARK(BM_DeskAttributeRead)->Unit(benchmark::kMicrosecond);

// Reading a process's identity, which every target check does several times.
void BM_ProcessIdentityRead(benchmark::State& state) {
  proc::linux_proc::LinuxProcessIdentities processes;
  for (auto _ : state) benchmark::DoNotOptimize(processes.identity(getpid()));
}
BENCHMARK(BM_ProcessIdentityRead)->Unit(benchmark::kMicrosecond);

// 100,000 requests in rounds of five: capture, insert on the direct route,
// permission, release of an unknown token, and a 150,000-byte line (an insert
// with a stale token, padded with spaces) that makes the line buffer grow.
// The memory is sampled after the first 1,000 requests and at the end.
void BM_MemoryOver100000Requests(benchmark::State& state) {
  const std::string padded = R"({"id":1,"op":"insert","token":")" + std::string(36, 's') + R"(","text":"x"})" +
                             std::string(150'000, ' ');
  const std::string release = R"({"id":1,"op":"release","token":")" + std::string(36, 'r') + R"("})";
  for (auto _ : state) {
    Desk desk;
    Relay relay(desk.daemon.socketPath());
    uint64_t id = 0;
    long warmRss = 0, warmHwm = 0;
    while (id < 100'000) {
      captureAndInsert(relay, id);
      relay.ask(R"({"id":1,"op":"permission"})");
      relay.ask(release);
      if (relay.ask(padded).find("stale-token") == std::string::npos) state.SkipWithError("padded line not answered");
      id += 3;
      if (id == 1'000) std::tie(warmRss, warmHwm) = relay.memory();
    }
    const auto [endRss, endHwm] = relay.memory();
    state.counters["rss_after_1000_kB"] = double(warmRss);
    state.counters["rss_after_100000_kB"] = double(endRss);
    state.counters["peak_after_1000_kB"] = double(warmHwm);
    state.counters["peak_after_100000_kB"] = double(endHwm);
  }
}
BENCHMARK(BM_MemoryOver100000Requests)->Unit(benchmark::kMillisecond)->Iterations(1);

// From start to exit for a service whose first line is malformed.
void BM_MalformedLineEnd(benchmark::State& state) {
  for (auto _ : state) {
    Relay relay("");
    relay.send(R"({"id":0,"op":"capture"})");
    const int status = relay.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("textrelay did not exit 0");
  }
}
BENCHMARK(BM_MalformedLineEnd)->Unit(benchmark::kMicrosecond);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double microsecondsSince(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
}

// A desk whose editor field takes text only by paste.
struct PasteDesk : Desk {
  PasteDesk() : input(desk::sim::PasteClient::connect(daemon.socketPath())) {
    must({{"op", "set"}, {"element", field}, {"attribute", "AXSelectedText"}, {"settable", false}});
  }
  // What the guardian leaves before "ready", written as the guardian does.
  Json guardianContent(const std::string& text) {
    const std::string marker = core::Uuid::random().text();
    desk::PasteboardItem item;
    item.setString(std::string(desk::pasteboardTypeString), text);
    item.setString(std::string(textrelay::markerType), marker);
    input->prepareForNewContents(true);
    if (!input->writeObjects({item})) throw std::runtime_error("paste item refused");
    return Json{{"marker", marker}, {"changeCount", input->changeCount()},
                {"expiresAt", std::to_string(*core::MonotonicClock().nowNanoseconds() + textrelay::guardianBudget)}};
  }
  std::unique_ptr<desk::sim::PasteClient> input;
};

// Capture, insert (paste-required), and the "paste" line for it.
std::string pasteLine(Relay& relay, PasteDesk& desk, uint64_t& id) {
  const auto [token, required] = captureThenInsert(relay, id);
  if (required.find("paste-required") == std::string::npos) throw std::runtime_error("insert: " + required);
  Json paste = desk.guardianContent(required.find("\"space\":true") != std::string::npos ? " word" : "word");
  paste["id"] = ++id;
  paste["op"] = "paste";
  paste["ticket"] = token;
  return core::writeJson(paste);
}

// "paste" to "inserted" against an application that pastes at once. Its
// response is the daemon replacing the field's selection while it handles
// the key-down, well under a microsecond: the median is the service's share.
void BM_PasteToInserted(benchmark::State& state) {
  PasteDesk desk;
  Relay relay(desk.daemon.socketPath());
  uint64_t id = 0;
  std::vector<double> microseconds;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string line = pasteLine(relay, desk, id);
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    const std::string reply = relay.ask(line);
    microseconds.push_back(microsecondsSince(begin));
    if (reply.find("\"inserted\"") == std::string::npos) state.SkipWithError(reply.c_str());
  }
  state.counters["median_us"] = median(microseconds);
}
BENCHMARK(BM_PasteToInserted)->Unit(benchmark::kMicrosecond)->Iterations(500);

// The guardian as the host starts it, with a small clipboard: from the start
// of the process to "prepared", and from "commit" to "ready".
void BM_GuardianPreparedAndReady(benchmark::State& state) {
  PasteDesk desk;
  const auto identity = proc::linux_proc::LinuxProcessIdentities().identity(desk.editor);
  const std::string request = core::writeJson(Json{{"text", " word"},
                                                   {"pid", desk.editor},
                                                   {"startSeconds", identity->startSeconds},
                                                   {"startMicros", identity->startMicroseconds}});
  std::vector<double> prepared, ready;
  for (auto _ : state) {
    desk.must({{"op", "copy"}, {"items", {{{{"type", "public.utf8-plain-text"}, {"text", "the user's own"}}}}}});
    auto begin = std::chrono::steady_clock::now();
    Relay guardian(desk.daemon.socketPath(), true);
    guardian.send(request);
    if (guardian.reply() != R"({"status":"prepared"})") state.SkipWithError("no prepared");
    prepared.push_back(microsecondsSince(begin));
    begin = std::chrono::steady_clock::now();
    guardian.send("commit");
    if (guardian.reply().find("\"ready\"") == std::string::npos) state.SkipWithError("no ready");
    ready.push_back(microsecondsSince(begin));
    if (guardian.ask("restore") != R"({"status":"restored"})") state.SkipWithError("not restored");
    guardian.wait();
  }
  state.counters["prepared_median_us"] = median(prepared);
  state.counters["ready_median_us"] = median(ready);
}
BENCHMARK(BM_GuardianPreparedAndReady)->Unit(benchmark::kMillisecond)->Iterations(200);

// The snapshot of a 64 MiB clipboard (read from the desk and copied into new
// items) against a plain copy of the same bytes into a new buffer.
void BM_SnapshotOf64MiB(benchmark::State& state) {
  PasteDesk desk;
  const std::string bytes(textrelay::maximumSnapshotBytes, 'z');
  desk::PasteboardItem item;
  item.setData("public.data", bytes);
  desk.input->clearContents();
  if (!desk.input->writeObjects({item})) throw std::runtime_error("64 MiB refused");
  std::vector<double> snapshot, copy;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    auto taken = textrelay::clipboardSnapshot(*desk.input);
    snapshot.push_back(microsecondsSince(begin));
    if (!taken || taken->size() != 1) state.SkipWithError("no snapshot");
    begin = std::chrono::steady_clock::now();
    std::string plain(bytes);
    benchmark::DoNotOptimize(plain.data());
    copy.push_back(microsecondsSince(begin));
  }
  state.counters["snapshot_median_ms"] = median(snapshot) / 1000;
  state.counters["copy_median_ms"] = median(copy) / 1000;
  state.counters["copy_over_snapshot"] = median(copy) / median(snapshot);
}
BENCHMARK(BM_SnapshotOf64MiB)->Unit(benchmark::kMillisecond)->Iterations(20);

// 10,000 paste flows (capture, insert, paste): the service's memory after
// flow 1,000 and after flow 10,000.
void BM_MemoryOver10000PasteFlows(benchmark::State& state) {
  for (auto _ : state) {
    PasteDesk desk;
    Relay relay(desk.daemon.socketPath());
    uint64_t id = 0;
    long warmRss = 0;
    for (int flow = 1; flow <= 10'000; ++flow) {
      // The field is emptied now and then, so that its growing text does not
      // slow the daemon's side down.
      if (flow % 500 == 0) desk.must({{"op", "select"}, {"element", desk.field}, {"range", {0, 0}}});
      if (relay.ask(pasteLine(relay, desk, id)).find("\"inserted\"") == std::string::npos) {
        state.SkipWithError("paste not inserted");
        return;
      }
      if (flow == 1'000) warmRss = relay.memory().first;
    }
    state.counters["rss_after_1000_kB"] = double(warmRss);
    state.counters["rss_after_10000_kB"] = double(relay.memory().first);
  }
}
BENCHMARK(BM_MemoryOver10000PasteFlows)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
