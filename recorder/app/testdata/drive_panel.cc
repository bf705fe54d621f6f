// drive_panel: the built screenreel's panel on a private desktop of its own
// (PanelDesk: Xvfb, PulseAudio playing a tone, a synthetic camera, a moving
// window), used through its window with XTest as the end-to-end tests use it.
// The camera is switched on and "Display 1" is chosen in the source menu.
//
// Usage:
//   drive_panel record <output> <seconds>
//     records the display for <seconds>, presses "Stop" and ends with the
//     program's status; a failure of the driving is one line on standard
//     error and status 70.
//   drive_panel bench [--pairs N] [--seconds S] [--record-seconds R] [--size WxH]
//     N pairs of runs, the engine alone (record_walkthrough) then the panel:
//     CPU as a share of one core over S seconds of previewing and S seconds
//     of recording, and the panel's start until its window is shown; then
//     one recording of R seconds through the panel, from "Stop" to exit 0.
//     Prints one "name=value" line per figure.
// The programs are found through COMPANIONS_BIN (build/bin when unset).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/exit_status.h"
#include "recorder/app/testdata/panel_desk.h"
#include "recorder/app/testdata/panel_driver.h"
#include "testing/child_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using recorder::testdata::PanelDesk;
using recorder::testdata::PanelDriver;

constexpr auto shownWithin = 60s;
constexpr auto answeredWithin = 30s;
constexpr auto savedWithin = 600s;
// The display's preview shows the target window at about a tenth of its size.
constexpr int previewPixels = 800;
constexpr int displayItem = 2;  // Down presses: past the one window, over the separator
constexpr int drivingFailed = 70;

struct Failed {
  std::string what;
};

template <class Result>
Result must(Result result, const char* step) {
  if (!result) throw Failed{std::string(step) + ": " + result.error()};
  return result;
}

void check(const core::Expected<void, recorder::testdata::Failure>& done, const char* step) {
  if (!done) throw Failed{std::string(step) + ": " + done.error()};
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// CPU seconds the process has used so far, all its threads.
double cpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) throw Failed{"no /proc stat for " + std::to_string(pid)};
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpuShare(pid_t pid, double over) {
  const double before = cpuSeconds(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(over));
  return (cpuSeconds(pid) - before) / seconds(Clock::now() - start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A recording does not start over a working movie left beside its output.
void removeWorkingMovie(const std::string& output) {
  std::filesystem::remove(std::filesystem::path(output).parent_path() / "tracks.mov");
}

// One panel run on the desk, from the program's start.
class PanelRun {
 public:
  PanelRun(const PanelDesk& desk, const std::string& output) : desk_(desk) {
    removeWorkingMovie(output);
    testbed::ChildOptions options;
    options.input = testbed::Stream::null();
    options.output = testbed::Stream::inherited();
    options.errors = testbed::Stream::inherited();
    const std::string program = testbed::builtProgram("screenreel");
    const auto started = Clock::now();
    program_ = std::make_unique<testbed::ChildProcess>(program, std::vector<std::string>{program, output, "en"},
                                                       std::move(options));
    auto panel = must(PanelDriver::attach(desk.display(), program_->pid(), shownWithin), "showing the panel");
    panel_ = std::move(*panel);
    shownAfter_ = seconds(Clock::now() - started);
  }

  pid_t pid() const { return program_->pid(); }
  double shownAfter() const { return shownAfter_; }

  void preview() {
    check(panel_->switchCameraOn(answeredWithin), "switching the camera on");
    check(panel_->chooseFromMenu(displayItem, answeredWithin), "choosing the display");
    check(panel_->waitForPreview(desk_.options().targetColour, previewPixels, answeredWithin), "previewing");
  }
  void record() {
    check(panel_->pressMainButton(), "pressing \"Start recording\"");
    check(panel_->waitForRecording(answeredWithin * 2), "starting the recording");
  }
  // Presses "Stop"; the program's status, and the time from the press to its end.
  std::pair<int, double> stop() {
    const auto pressed = Clock::now();
    check(panel_->pressMainButton(), "pressing \"Stop\"");
    auto status = program_->waitStatus(savedWithin);
    if (!status) throw Failed{"the program did not end after \"Stop\""};
    return {core::exitStatusOf(*status), seconds(Clock::now() - pressed)};
  }

 private:
  const PanelDesk& desk_;
  std::unique_ptr<testbed::ChildProcess> program_;
  std::unique_ptr<PanelDriver> panel_;
  double shownAfter_ = 0;
};

// record_walkthrough's report: the value of its "name=" line.
double engineShare(const std::string& output, const std::vector<std::string>& options, const std::string& name) {
  removeWorkingMovie(output);
  const std::string program = std::filesystem::path(testbed::builtProgram("screenreel")).parent_path().string() +
                              "/../tests/record_walkthrough";
  std::vector<std::string> arguments{program, output};
  arguments.insert(arguments.end(), options.begin(), options.end());
  testbed::ChildOptions quiet;
  quiet.input = testbed::Stream::null();
  testbed::ChildProcess engine(program, arguments, std::move(quiet));
  auto finished = engine.finish(savedWithin);
  const std::size_t at = finished.out.find(name + "=");
  if (finished.status != 0 || at == std::string::npos) throw Failed{"record_walkthrough failed"};
  return std::stod(finished.out.substr(at + name.size() + 1));
}

std::unique_ptr<PanelDesk> startDesk(int width, int height) {
  recorder::testdata::PanelDeskOptions options;
  options.width = width;
  options.height = height;
  options.animate = true;
  auto desk = PanelDesk::start(options);
  if (!desk) throw Failed{"the desktop: " + desk.error()};
  (*desk)->enter();
  return std::move(*desk);
}

int record(const std::string& output, double duration) {
  auto desk = startDesk(1024, 640);
  PanelRun run(*desk, output);
  run.preview();
  run.record();
  std::this_thread::sleep_for(std::chrono::duration<double>(duration));
  return run.stop().first;
}

int bench(int pairs, double duration, double recordSeconds, int width, int height) {
  auto desk = startDesk(width, height);
  const std::string folder = std::filesystem::temp_directory_path() / ("drive_panel_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string output = folder + "/walkthrough.mp4";
  const std::string span = std::to_string(duration);
  std::vector<double> shown, previewRatio, recordingRatio;
  std::vector<double> enginePreview, panelPreview, engineRecording, panelRecording;
  for (int pair = 0; pair < pairs; ++pair) {
    enginePreview.push_back(
        engineShare(output, {"0", "--no-microphone", "--live-seconds", span, "--report"}, "live_cpu_seconds_per_second"));
    engineRecording.push_back(engineShare(output, {span, "--no-microphone", "--report"}, "cpu_seconds_per_second"));
    PanelRun run(*desk, output);
    shown.push_back(run.shownAfter());
    run.preview();
    panelPreview.push_back(cpuShare(run.pid(), duration));
    run.record();
    panelRecording.push_back(cpuShare(run.pid(), duration));
    if (run.stop().first != 0) throw Failed{"the panel's recording was not saved"};
    previewRatio.push_back(panelPreview.back() / enginePreview.back());
    recordingRatio.push_back(panelRecording.back() / engineRecording.back());
  }
  std::printf("display=%dx%d pairs=%d seconds=%g\n", width, height, pairs, duration);
  std::printf("engine_preview_core_share=%.3f\n", median(enginePreview));
  std::printf("panel_preview_core_share=%.3f\n", median(panelPreview));
  std::printf("preview_panel_over_engine=%.3f\n", median(previewRatio));
  std::printf("engine_recording_core_share=%.3f\n", median(engineRecording));
  std::printf("panel_recording_core_share=%.3f\n", median(panelRecording));
  std::printf("recording_panel_over_engine=%.3f\n", median(recordingRatio));
  std::printf("start_to_window_shown_ms=%.0f\n", median(shown) * 1000);

  PanelRun run(*desk, output);
  run.preview();
  run.record();
  std::this_thread::sleep_for(std::chrono::duration<double>(recordSeconds));
  auto [status, stopToExit] = run.stop();
  if (status != 0) throw Failed{"the long recording was not saved"};
  std::printf("recording_seconds=%g stop_to_exit_ms=%.0f\n", recordSeconds, stopToExit * 1000);
  std::filesystem::remove_all(folder);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: drive_panel record <output> <seconds>\n"
               "       drive_panel bench [--pairs N] [--seconds S] [--record-seconds R] [--size WxH]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    if (arguments.size() == 3 && arguments[0] == "record") return record(arguments[1], std::stod(arguments[2]));
    if (arguments.empty() || arguments[0] != "bench") return usage();
    int pairs = 3, width = 1280, height = 720;
    double duration = 10, recordSeconds = 60;
    for (std::size_t i = 1; i < arguments.size(); i += 2) {
      if (i + 1 >= arguments.size()) return usage();
      const std::string& option = arguments[i];
      const std::string& value = arguments[i + 1];
      if (option == "--pairs") {
        pairs = std::stoi(value);
      } else if (option == "--seconds") {
        duration = std::stod(value);
      } else if (option == "--record-seconds") {
        recordSeconds = std::stod(value);
      } else if (option == "--size" && std::sscanf(value.c_str(), "%dx%d", &width, &height) == 2) {
      } else {
        return usage();
      }
    }
    if (pairs < 1) return usage();
    return bench(pairs, duration, recordSeconds, width, height);
  } catch (const Failed& failure) {
    std::fprintf(stderr, "drive_panel: %s\n", failure.what.c_str());
    return drivingFailed;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "drive_panel: %s\n", error.what());
    return drivingFailed;
  }
}
