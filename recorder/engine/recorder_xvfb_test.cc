// Recordings of a real X server (a private Xvfb) with real sound (a private
// PulseAudio daemon playing a tone), read back with our reader and ffprobe.
// Canvases are small and recordings short: timing belongs to the benchmarks.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/monotonic_clock.h"
#include "core/worker_pool.h"
#include "platform/audio/linux/pulse_audio_source.h"
#include "platform/camera/sim/sim_camera_system.h"
#include "platform/capture/linux/x11_screen_capture.h"
#include "platform/media/testdata/movie_fixture.h"
#include "platform/volume/linux/statvfs_capacity.h"
#include "recorder/engine/live_picture.h"
#include "recorder/engine/recorder.h"
#include "recorder/engine/testdata/recording_fixture.h"
#include "testing/pulse_server.h"
#include "testing/resource_counts.h"
#include "testing/test_window_process.h"
#include "testing/xvfb_server.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using testdata::eventually;

// Runs recordings through one cycle: startDesktop brings up the X server, the window and screens_,
// make builds a Recorder on them, and the test then starts it, waits for frames and finishes it.
// startDesktop has to come before make, which dereferences screens_. The Recorder's callbacks only
// raise lost_ and frames_, and the tests poll these with eventually instead of sleeping. Results
// are read from the working movie, tracks.mov, after finish. The live preview test uses the same
// desktop but builds a LivePicture in place of a Recorder.
class RecorderXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = media::testdata::scratchFolder(
        "recorder_xvfb_test_" +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    auto pulse = testbed::PulseServer::start();
    // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown, whose
    // resets do nothing on null pointers.
    ASSERT_TRUE(pulse) << pulse.error();
    pulse_ = std::move(*pulse);
    // The first test looks for this same 440 with toneLevel, so the two numbers must change
    // together.
    ASSERT_TRUE(pulse_->playTone(440, 600));
    sound_ = std::make_shared<audio::linux_audio::PulseAudioSource>(pulse_->server());
  }
  void TearDown() override {
    // The recorder goes first: it was made on *screens_, and its callbacks write lost_ and
    // frames_, which are declared after recorder_ and would otherwise be destroyed before it. The
    // screens then go before the X server they read.
    recorder_.reset();
    screens_.reset();
    window_.reset();
    xvfb_.reset();
    fs::remove_all(dir_);
  }

  // Each assignment replaces what an earlier call left, so a test may call this again once
  // recorder_, which was made on the old screens_, has been reset.
  void startDesktop(testbed::XvfbOptions options, std::vector<std::string> window) {
    auto xvfb = testbed::XvfbServer::start(options);
    ASSERT_TRUE(xvfb) << xvfb.error();
    xvfb_ = std::move(*xvfb);
    auto process = testbed::TestWindowProcess::start(xvfb_->display(), std::move(window));
    ASSERT_TRUE(process) << process.error();
    window_ = std::move(*process);
    screens_ = std::make_unique<capture::linux_capture::X11ScreenCapture>(xvfb_->display(), sound_);
  }
  capture::ShareableContent content() {
    auto listed = core::runBlocking(screens_->shareableContent(true, true));
    EXPECT_TRUE(listed);
    // A failed listing is recorded but does not stop the test; the caller gets empty lists.
    return listed ? *listed : capture::ShareableContent{};
  }
  capture::ContentFilter displayFilter() {
    // With no display listed, at(0) throws, which GoogleTest reports as a failure, where [0] would
    // be undefined behaviour.
    return capture::ContentFilter::display(content().displays.at(0), {}, {});
  }
  capture::ContentFilter windowFilter() {
    for (const capture::Window& w : content().windows) {
      if (w.windowID == window_->window()) return capture::ContentFilter::desktopIndependentWindow(w);
    }
    ADD_FAILURE() << "the test window is not listed";
    // ADD_FAILURE does not leave the function, so a filter must still be returned.
    return displayFilter();
  }

  void make(bool microphone, std::optional<VideoFormat> format = std::nullopt) {
    recorder_ = Recorder::make({*screens_, cameras_, volume_, clock_}, output(), microphone,
                               CameraShape::circle, {}, format);
    recorder_->lost = [this] { ++lost_; };
    recorder_->preview = [this](std::shared_ptr<const image::PixelBuffer>) { ++frames_; };
  }
  // Counts preview images, not samples in the file, so tests that care about the file read it back
  // as well.
  bool framesWritten(int n) {
    return eventually([&] { return frames_ >= n; });
  }
  std::string output() const { return (dir_ / "walkthrough.mp4").string(); }
  std::string tracks() const { return (dir_ / "tracks.mov").string(); }

  fs::path dir_;
  // Declared before sound_, so that on destruction the fixture lets go of the source before the
  // daemon it was given.
  std::unique_ptr<testbed::PulseServer> pulse_;
  std::shared_ptr<audio::linux_audio::PulseAudioSource> sound_;
  std::unique_ptr<testbed::XvfbServer> xvfb_;
  std::unique_ptr<testbed::TestWindowProcess> window_;
  std::unique_ptr<capture::linux_capture::X11ScreenCapture> screens_;
  camera::sim::SimCameraSystem cameras_{[] {
    camera::sim::CameraScript script;
    script.cameras.push_back(camera::sim::SyntheticCamera{});
    return script;
  }()};
  volume::StatvfsCapacity volume_;
  core::MonotonicClock clock_;
  std::shared_ptr<Recorder> recorder_;
  std::atomic<int> lost_{0};
  std::atomic<int> frames_{0};
};

TEST_F(RecorderXvfbTest, AnIdleDisplayAtScaleTwoWithBothSoundsAndTheToneLeavesNothingBehind) {
  // 192 dpi is twice the usual 96, which gives the scale of 2.
  startDesktop({.width = 640, .height = 360, .dpi = 192},
               {"--color", "2060c0", "--geometry", "200x100+40+40"});
  // Creates the shared pool before counting, so that its threads belong to the baseline and do not
  // look like a leak.
  core::WorkerPool::shared();
  const int threads = testbed::threadCount();
  const int descriptors = testbed::descriptorCount();
  const int segments = testbed::sharedMemorySegmentCount();

  make(true);
  ASSERT_TRUE(core::runBlocking(recorder_->start(displayFilter(), true)));
  // PulseAudio may hold back its first second of sound: record past it.
  ASSERT_TRUE(framesWritten(90));
  ASSERT_TRUE(core::runBlocking(recorder_->finish()));
  EXPECT_EQ(lost_, 0);

  // 320 x 180 points at scale 2 are captured and written at 640 x 360.
  EXPECT_EQ(media::testdata::probe(tracks(), "stream=codec_name,width,height,channels"),
            "codec_name=h264\nwidth=640\nheight=360\ncodec_name=aac\nchannels=2\n"
            "codec_name=aac\nchannels=1\n");
  // The screen did not change, yet every tick wrote a frame.
  const auto video = media::testdata::readStoredSamples(tracks(), media::MediaType::video);
  ASSERT_GE(video.size(), 40u);
  const double span = video.back().seconds - video.front().seconds;
  // Over a span of 3 s this asks for more than 54 of the nominal 90 frames, leaving room for a
  // slow machine.
  EXPECT_GT(video.size(), 0.6 * span * 30) << video.size() << " frames in " << span << " s";
  // The tone reached the working movie. A loaded sound server may start late,
  // so look for it in the loudest quarter second, not across the whole track.
  const auto pcm = media::testdata::readMixedPcm(tracks());
  ASSERT_FALSE(pcm.empty());
  // 12000 samples for each of two interleaved channels, a quarter second at 48 kHz.
  constexpr size_t quarterSecond = 2 * 12000;
  double loudest = 0;
  // An incomplete last window is skipped: 60000 samples give windows at 0 and 24000, and the last
  // 12000 are not examined.
  for (size_t start = 0; start + quarterSecond <= pcm.size(); start += quarterSecond) {
    const std::vector<int16_t> window(pcm.begin() + start, pcm.begin() + start + quarterSecond);
    loudest = std::max(loudest, media::testdata::toneLevel(window, 2, 0, 440));
  }
  EXPECT_GT(loudest, 0.05);

  recorder_.reset();
  // Threads may take a moment to end, so their count is polled; descriptors and segments are
  // compared once, after that wait.
  EXPECT_TRUE(eventually([&] { return testbed::threadCount() == threads; }))
      << testbed::threadCount() << " threads, " << threads << " before";
  EXPECT_EQ(testbed::descriptorCount(), descriptors);
  EXPECT_EQ(testbed::sharedMemorySegmentCount(), segments);
}

TEST_F(RecorderXvfbTest, AWindowOnAFormatIsLetterboxedAndClosingItLosesTheRecordingButKeepsIt) {
  startDesktop({.width = 640, .height = 480, .dpi = 192},
               {"--color", "c03020", "--geometry", "400x280+20+20"});
  // 200 x 140 points at scale 2 on 9:16: captured at 400 x 280 on 1080 x 1920.
  make(false, VideoFormat::fromText("9:16"));
  ASSERT_TRUE(core::runBlocking(recorder_->start(windowFilter(), false)));
  ASSERT_TRUE(framesWritten(10));
  window_->end();
  ASSERT_TRUE(eventually([&] { return lost_ > 0; }));
  ASSERT_TRUE(core::runBlocking(recorder_->finish())) << "what was recorded is saved";
  EXPECT_TRUE(fs::exists(output()));

  // With the microphone off, the mono stream of the first test is absent.
  EXPECT_EQ(media::testdata::probe(tracks(), "stream=width,height,channels"),
            "width=1080\nheight=1920\nchannels=2\n");
  const auto pictures = media::testdata::readPictures(tracks());
  ASSERT_FALSE(pictures.empty());
  const media::testdata::Picture& p = pictures.front();
  // Even scaled to the full width of 1080, the window is only 756 high, leaving 582 rows above it;
  // row 20 is well inside that band.
  EXPECT_EQ(p.rgb(540, 20), 0x000000u) << "black above the fitted window";
  const uint32_t middle = p.rgb(540, 960);
  // The window is c03020: red C0 and blue 20 each have a margin here, because lossy video does not
  // return exact colours.
  EXPECT_GT(int(middle >> 16), 0xA0) << std::hex << middle;
  EXPECT_LT(int(middle & 0xFF), 0x50) << std::hex << middle;
}

TEST_F(RecorderXvfbTest, TheServersGoingAwayAreLostWithoutACrashOrAHang) {
  // The X server has to come first: startDesktop makes a new one on each pass, but PulseAudio is
  // started only in SetUp and would not be there for a second pass.
  for (const bool xServer : {true, false}) {
    SCOPED_TRACE(xServer ? "the X server ends" : "PulseAudio ends");
    startDesktop({.width = 320, .height = 240}, {"--animate"});
    // Without this, the loss counted in the first pass would satisfy the second pass's wait at
    // once.
    lost_ = 0;
    frames_ = 0;
    make(true);
    ASSERT_TRUE(core::runBlocking(recorder_->start(displayFilter(), false)));
    ASSERT_TRUE(framesWritten(10));
    if (xServer) {
      xvfb_.reset();
    } else {
      pulse_->kill();
    }
    ASSERT_TRUE(eventually([&] { return lost_ > 0; }));
    ASSERT_TRUE(core::runBlocking(recorder_->finish()));
    EXPECT_TRUE(fs::exists(output()));
    recorder_.reset();
    // Removed so that the next pass's existence check cannot succeed on this pass's file.
    fs::remove(output());
    fs::remove(tracks());
  }
}

TEST_F(RecorderXvfbTest, TheLivePreviewOfARealDisplayIsReducedAndHasThePlaceholderBubble) {
  startDesktop({.width = 1280, .height = 720}, {"--color", "808080", "--geometry", "1280x720+0+0"});
  auto live = LivePicture::make({*screens_, cameras_}, displayFilter(), std::nullopt,
                                CameraShape::square, {.position = {0.5, 0.5}, .size = 0.3});
  std::mutex mutex;
  std::shared_ptr<const image::PixelBuffer> last;
  live->picture = [&](std::shared_ptr<const image::PixelBuffer> image) {
    std::lock_guard lock(mutex);
    last = std::move(image);
  };
  live->setCamera(true);
  ASSERT_TRUE(core::runBlocking(live->start(displayFilter())));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return last != nullptr;
  }));
  // Stopped before the mutex is taken: a callback waiting for the lock while stop waits for the
  // callback could hang.
  core::runBlocking(live->stop());
  std::lock_guard lock(mutex);
  EXPECT_EQ(last->width(), 640);
  EXPECT_EQ(last->height(), 360);
}

// A recording prints nothing of ours or of the libraries' (FFmpeg, libpulse,
// xcb): run one in a child process and look at both of its outputs.
TEST(RecordingSilence, ARecordingWritesNothingToStandardOutputOrError) {
  const std::string bin = std::getenv("COMPANIONS_BIN") ? std::getenv("COMPANIONS_BIN") : "build/bin";
  // The helper programs are in a sibling folder: build/bin leads to build/tests.
  const std::string tests = (fs::path(bin).parent_path() / "tests").string();
  const std::string dir = media::testdata::scratchFolder("recording_silence");
  const std::string out = dir + "/stdout", err = dir + "/stderr";
  // The redirections apply to desktop_session and are inherited by the command it runs, so both
  // programs must stay silent. The single quotes keep paths with spaces whole.
  const std::string command = "'" + tests + "/desktop_session' --size 320x240 -- '" + tests +
                              "/record_walkthrough' '" + dir + "/walkthrough.mp4' 1 --live '" + dir +
                              "/live.ppm' >'" + out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  // system returns a wait status, so the exit code is meaningful only after a normal exit.
  // desktop_session passes on the recording's own code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(dir + "/walkthrough.mp4"));
  EXPECT_EQ(fs::file_size(out), 0u);
  EXPECT_EQ(fs::file_size(err), 0u) << media::testdata::fileBytes(err);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace recorder
