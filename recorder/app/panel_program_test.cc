// The built screenreel in panel mode on a desktop of its own (Xvfb, PulseAudio,
// a synthetic camera, one window to record), used through its window with
// XTest clicks and key presses as a person would, and judged as the host
// judges it: by the exit status, the file at the output and two silent
// standard streams.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/exit_status.h"
#include "platform/media/asset.h"
#include "platform/media/testdata/movie_fixture.h"
#include "recorder/app/testdata/panel_desk.h"
#include "recorder/app/testdata/panel_driver.h"
#include "testing/child_process.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testdata::PanelDriver;

// Generous for a loaded machine and a sanitizer build; each wait ends as soon
// as what it waits for is there.
constexpr auto shownWithin = 60s;
constexpr auto answeredWithin = 30s;
constexpr auto recordingWithin = 60s;
constexpr auto savedWithin = 120s;
// The framing view showing the target: a fraction of its scaled picture.
constexpr int previewPixels = 4000;

class PanelProgramTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // A panel whose parent is killed becomes ours, so that its end can be seen.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }

  void SetUp() override {
    auto desk = testdata::PanelDesk::start();
    ASSERT_TRUE(desk) << desk.error();
    desk_ = std::move(*desk);
    desk_->enter();
    dir_ = media::testdata::scratchFolder(std::string("panel_program_") +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::unique_ptr<testbed::ChildProcess> screenreel(const std::string& output) {
    testbed::ChildOptions options;
    options.input = testbed::Stream::null();
    options.output = testbed::Stream::file(path("stdout"));
    options.errors = testbed::Stream::file(path("stderr"));
    const std::string program = testbed::builtProgram("screenreel");
    return std::make_unique<testbed::ChildProcess>(program, std::vector<std::string>{program, output, "en"},
                                                   std::move(options));
  }

  std::unique_ptr<PanelDriver> attach(pid_t pid) {
    auto driver = PanelDriver::attach(desk_->display(), pid, shownWithin);
    EXPECT_TRUE(driver) << driver.error();
    return driver ? std::move(*driver) : nullptr;
  }

  // Chooses the target window in the source menu and waits for its preview.
  void chooseTarget(PanelDriver& panel) {
    auto chosen = panel.chooseFromMenu(1, answeredWithin);
    ASSERT_TRUE(chosen) << chosen.error();
    auto previewed = panel.waitForPreview(desk_->options().targetColour, previewPixels, answeredWithin);
    ASSERT_TRUE(previewed) << previewed.error();
  }

  void startRecording(PanelDriver& panel) {
    ASSERT_TRUE(panel.pressMainButton());
    auto recording = panel.waitForRecording(recordingWithin);
    ASSERT_TRUE(recording) << recording.error();
  }

  // The exit status, once the program has ended by itself.
  static std::optional<int> endOf(testbed::ChildProcess& program, std::chrono::milliseconds within) {
    auto status = program.waitStatus(within);
    if (!status) return std::nullopt;
    return core::exitStatusOf(*status);
  }

  void expectSilent() const {
    EXPECT_EQ(fs::file_size(path("stdout")), 0u);
    EXPECT_EQ(fs::file_size(path("stderr")), 0u);
  }

  std::unique_ptr<testdata::PanelDesk> desk_;
  fs::path dir_;
};

// Pressing "Stop" and closing the window while recording both save the file.
TEST_F(PanelProgramTest, AWindowChosenInThePickerIsRecordedWithTheCameraAndSavedOnStopOrClose) {
  struct Case {
    const char* name;
    void (*ending)(PanelDriver&);
  } cases[] = {
      {"stop", [](PanelDriver& panel) { ASSERT_TRUE(panel.pressMainButton()); }},
      {"close", [](PanelDriver& panel) { panel.closeWindow(); }},
  };
  const auto& options = desk_->options();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = path(std::string(c.name) + ".mp4");
    fs::remove(path("tracks.mov"));  // a recording never starts over a working movie
    auto program = screenreel(output);
    auto panel = attach(program->pid());
    ASSERT_TRUE(panel);
    auto camera = panel->switchCameraOn(answeredWithin);
    ASSERT_TRUE(camera) << camera.error();
    // The target is the picker's first row; the panel itself is not offered.
    auto chosen = panel->chooseInPicker(0, answeredWithin);
    ASSERT_TRUE(chosen) << chosen.error();
    auto previewed = panel->waitForPreview(options.targetColour, previewPixels, answeredWithin);
    ASSERT_TRUE(previewed) << previewed.error();
    startRecording(*panel);
    std::this_thread::sleep_for(2s);
    c.ending(*panel);

    EXPECT_EQ(endOf(*program, savedWithin), 0);
    expectSilent();
    EXPECT_EQ(media::testdata::probe(output, "stream=codec_name,width,height"),
              "codec_name=h264\nwidth=" + std::to_string(options.targetWidth) + "\nheight=" +
                  std::to_string(options.targetHeight) + "\ncodec_name=flac\n");
    auto duration = media::Asset(output).loadDuration();
    ASSERT_TRUE(duration);
    EXPECT_GT(duration->seconds(), 1.5);
    EXPECT_LT(duration->seconds(), 10.0);
    // The window itself is what was recorded: away from the camera bubble in
    // the lower left, a picture shows its colour.
    auto pictures = media::testdata::readPictures(output);
    ASSERT_FALSE(pictures.empty());
    const auto& middle = pictures[pictures.size() / 2];
    const std::uint32_t seen = middle.rgb(middle.width * 3 / 4, middle.height / 4);
    for (int shift : {0, 8, 16}) {
      EXPECT_NEAR(int((seen >> shift) & 0xff), int((options.targetColour >> shift) & 0xff), 24) << std::hex << seen;
    }
  }
}

TEST_F(PanelProgramTest, ClosingTheWindowBeforeARecordingEndsWithTwoAndNoFile) {
  struct Case {
    const char* name;
    void (*before)(PanelProgramTest&, PanelDriver&);
  } cases[] = {
      {"choosing", [](PanelProgramTest&, PanelDriver&) {}},
      {"picking",
       [](PanelProgramTest&, PanelDriver& panel) {
         auto picker = panel.openPicker(answeredWithin);
         ASSERT_TRUE(picker) << picker.error();
       }},
      {"previewing", [](PanelProgramTest& test, PanelDriver& panel) { test.chooseTarget(panel); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = path("walkthrough.mp4");
    auto program = screenreel(output);
    auto panel = attach(program->pid());
    ASSERT_TRUE(panel);
    c.before(*this, *panel);
    panel->closeWindow();
    EXPECT_EQ(endOf(*program, answeredWithin), 2);
    expectSilent();
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(path("tracks.mov")));
  }
}

TEST_F(PanelProgramTest, APanelWhoseParentIsKilledWhileRecordingEndsWithTwoWithinHalfASecond) {
  const std::string output = path("walkthrough.mp4");
  const std::string program = testbed::builtProgram("screenreel");
  // The host stands in as a shell that starts the panel and waits for it.
  testbed::ChildOptions options;
  options.input = testbed::Stream::null();
  testbed::ChildProcess host("/bin/sh",
                             {"sh", "-c", "o=$1 e=$2; shift 2; \"$@\" </dev/null >\"$o\" 2>\"$e\" & echo $!; wait",
                              "sh", path("stdout"), path("stderr"), program, output, "en"},
                             std::move(options));
  auto line = host.readLine(answeredWithin);
  ASSERT_TRUE(line);
  const pid_t pid = std::stoi(*line);
  auto panel = attach(pid);
  ASSERT_TRUE(panel);
  chooseTarget(*panel);
  startRecording(*panel);

  host.kill(SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  auto status = testbed::waitFor(pid, answeredWithin);
  const auto ended = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
  if (!status) {
    kill(pid, SIGKILL);
    testbed::waitFor(pid, answeredWithin);
    FAIL() << "the panel outlived its parent";
  }
  EXPECT_EQ(core::exitStatusOf(*status), 2);
  // The watch looks every 0.5 s; the rest is a margin for a loaded machine.
  EXPECT_LE(ended.count(), 1500);
  expectSilent();
  // The recording in progress is not saved.
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(PanelProgramTest, ASaveThatFailsShowsTheAlertAndEndsWithOneOnceItIsDismissed) {
  // A folder that is not empty cannot be replaced by the walkthrough.
  const std::string output = path("walkthrough.mp4");
  fs::create_directory(output);
  std::ofstream(output + "/kept.txt") << "kept";
  auto program = screenreel(output);
  auto panel = attach(program->pid());
  ASSERT_TRUE(panel);
  chooseTarget(*panel);
  startRecording(*panel);
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(panel->pressMainButton());

  auto alert = panel->waitForAlert(savedWithin);
  ASSERT_TRUE(alert) << alert.error();
  EXPECT_FALSE(program->waitStatus(0ms)) << "ended before the alert was dismissed";
  panel->pointAt(*alert, {10, 10});
  ASSERT_TRUE(panel->pressKey(testdata::keysym::returnKey));
  EXPECT_EQ(endOf(*program, answeredWithin), 1);
  expectSilent();
  EXPECT_TRUE(fs::is_directory(output));
  EXPECT_EQ(media::testdata::fileBytes(output + "/kept.txt"), "kept");
}

}  // namespace
}  // namespace recorder
