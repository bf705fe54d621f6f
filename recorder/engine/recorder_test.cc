// The Recorder on the simulated screen, camera and volume: configuration,
// start failures, the frame flow's lost conditions, and the files each ending
// leaves. Recordings of a real X server are in recorder_xvfb_test.cc.
#include "recorder/engine/recorder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "core/monotonic_clock.h"
#include "core/sim/virtual_clock.h"
#include "core/worker_pool.h"
#include "platform/camera/sim/sim_camera_system.h"
#include "platform/capture/sim/screen_capture_sim.h"
#include "platform/media/testdata/movie_fixture.h"
#include "platform/volume/sim/scripted_capacity.h"
#include "recorder/engine/testdata/recording_fixture.h"
#include "testing/resource_counts.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using capture::FrameStatus;
using capture::sim::FrameStep;
using capture::sim::StreamScript;
using testdata::eventually;

// Runs a real Recorder on scripted devices and judges it by what it leaves behind: the two movies
// in a scratch folder, the number of lost calls and the previews. The fixture builds the devices
// first and the recorder on top of them, and its helpers block the test's thread until a coroutine
// is done. Frames tick in real time, while the recorder's waits go by a virtual clock that the
// test moves by hand, unless a test switches to the real one because its camera has to deliver.
constexpr int64_t second = 1'000'000'000;

// Width and height are in points. At scale 2, 2560x1440 stands for 5120x2880 pixels.
capture::ContentFilter displayFilter(double width, double height, float scale) {
  capture::Display display;
  display.displayID = 1;
  display.width = static_cast<int>(width);
  display.height = static_cast<int>(height);
  display.frame = geometry::Rect(0, 0, width, height);
  display.pointPixelScale = scale;
  return capture::ContentFilter::display(display, {}, {});
}

// The window lies off the origin, at (10, 10); start plans the picture from the content's size and
// scale, not from its position.
capture::ContentFilter windowFilter(double width, double height, float scale) {
  capture::Window window;
  window.windowID = 7;
  window.frame = geometry::Rect(10, 10, width, height);
  window.pointPixelScale = scale;
  window.onScreen = true;
  return capture::ContentFilter::desktopIndependentWindow(window);
}

// An empty list makes a machine without a camera.
camera::sim::CameraScript cameras(std::vector<camera::sim::SyntheticCamera> list) {
  camera::sim::CameraScript script;
  script.cameras = std::move(list);
  return script;
}

// The devices and clocks are declared before recorder_, which refers to them, so they are
// destroyed after it.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The working movie has a fixed name, so each test needs a folder of its own to keep clear of
    // the others' "tracks.mov".
    dir_ = media::testdata::scratchFolder(
        "recorder_test_" +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override {
    // The recorder goes first: its callbacks use members declared after it, which would otherwise
    // be destroyed before it, and its files belong to the folder removed next.
    recorder_.reset();
    fs::remove_all(dir_);
  }

  std::string output() const { return (dir_ / "walkthrough.mp4").string(); }
  // The recorder derives this path itself from the folder of output(), so the name must match
  // Recorder::workingMovieName.
  std::string tracks() const { return (dir_ / "tracks.mov").string(); }

  // Drops the recorder of an earlier case and builds a new one. The devices and the clock are
  // bound here, so a test changes cameras_ or waits_ before this call. lost_ and previews_ are not
  // reset and add up over the cases of a loop.
  std::shared_ptr<Recorder>& make(bool microphone = false,
                                  std::optional<VideoFormat> format = std::nullopt,
                                  CameraShape shape = CameraShape::circle,
                                  CameraPlacement placement = {}) {
    recorder_ = Recorder::make({*screens_, *cameras_, volume_, *waits_}, output(), microphone, shape,
                               placement, format);
    recorder_->lost = [this] { ++lost_; };
    recorder_->preview = [this](std::shared_ptr<const image::PixelBuffer> image) {
      std::lock_guard lock(mutex_);
      previews_.push_back(std::move(image));
    };
    return recorder_;
  }

  // Blocks until the start is over. With a silent camera on the virtual clock that needs another
  // thread to move the time, which is why the camera test calls this through std::async.
  core::Expected<void, RecorderError> start(const capture::ContentFilter& filter,
                                            bool withCamera = false) {
    return core::runBlocking(recorder_->start(filter, withCamera));
  }
  core::Expected<void, RecorderError> finish() { return core::runBlocking(recorder_->finish()); }
  void discard() { core::runBlocking(recorder_->discard()); }

  // Waits until the recorder has sent `n` previews, one per written frame.
  bool framesWritten(std::size_t n) {
    // Counts every preview since the test began, so a test with several recordings asks for the
    // earlier number plus the new frames it wants.
    return eventually([&] {
      std::lock_guard lock(mutex_);
      return previews_.size() >= n;
    });
  }
  // The stream made last. It needs a start that came as far as making one, since back() on an
  // empty list is undefined.
  std::shared_ptr<capture::sim::SimStream> stream() const { return screens_->streams().back(); }

  // Call before make(): a recorder takes its session from the camera system when it is constructed
  // and keeps a reference to that system.
  void useCameras(std::vector<camera::sim::SyntheticCamera> list) {
    cameras_ = std::make_unique<camera::sim::SimCameraSystem>(cameras(std::move(list)));
  }

  fs::path dir_;
  // Keeps every stream it made (and the stream's thread) until it goes.
  std::unique_ptr<capture::sim::ScreenCaptureSim> screens_ =
      std::make_unique<capture::sim::ScreenCaptureSim>();
  std::unique_ptr<camera::sim::SimCameraSystem> cameras_ =
      std::make_unique<camera::sim::SimCameraSystem>(cameras({camera::sim::SyntheticCamera{}}));
  volume::sim::ScriptedCapacity volume_;
  // Made on the test's thread, which drives it: the recorder's own sleeps
  // (on the worker pool) wait until the test moves it.
  core::sim::VirtualClock clock_;
  // A camera that does deliver draws on real time: the start must wait for it
  // on real time too.
  core::MonotonicClock realClock_;
  core::Clock* waits_ = &clock_;
  std::shared_ptr<Recorder> recorder_;
  // Counted on the recorder's queue or a camera thread and read on the test's, hence atomic.
  std::atomic<int> lost_{0};
  std::mutex mutex_;
  std::vector<std::shared_ptr<const image::PixelBuffer>> previews_;
};

TEST_F(RecorderTest, TheStreamIsConfiguredFromTheLayoutAndTheMovieHasTheCanvasSize) {
  struct Case {
    const char* name;
    capture::ContentFilter filter;
    std::optional<VideoFormat> format;
    int streamWidth, streamHeight, videoWidth, videoHeight;
  };
  // Both sources are scaled down to fit. The display's 5120x2880 pixels times 0.375 give 1920x1080
  // for stream and movie alike. The window's 2000x1400 times 0.54 give 1080x756 for the stream,
  // while the movie takes the whole 9:16 canvas of 1080x1920.
  const Case cases[] = {
      {"display 2560x1440 at scale 2, no format", displayFilter(2560, 1440, 2), std::nullopt, 1920,
       1080, 1920, 1080},
      {"window 1000x700 at scale 2 on 9:16", windowFilter(1000, 700, 2), VideoFormat::fromText("9:16"),
       1080, 756, 1080, 1920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(true, c.format);
    ASSERT_TRUE(start(c.filter));
    const capture::StreamConfiguration& config = stream()->configuration();
    EXPECT_EQ(config.width, c.streamWidth);
    EXPECT_EQ(config.height, c.streamHeight);
    EXPECT_EQ(config.minimumFrameInterval, (media::Time{1, 30}));
    EXPECT_EQ(config.pixelFormat, capture::pixelFormatBGRA);
    EXPECT_TRUE(config.showsCursor && config.capturesAudio && config.excludesCurrentProcessAudio &&
                config.captureMicrophone && config.ignoreShadowsSingleWindow);
    EXPECT_EQ(config.sampleRate, 48000);
    EXPECT_EQ(config.channelCount, 2);
    ASSERT_TRUE(framesWritten(previews_.size() + 2));
    ASSERT_TRUE(finish());
    EXPECT_EQ(media::testdata::probe(tracks(), "stream=width,height"),
              "width=" + std::to_string(c.videoWidth) + "\nheight=" + std::to_string(c.videoHeight) +
                  "\n");
    // A 1920-wide canvas gives previews 540 on the longer side.
    std::lock_guard lock(mutex_);
    // The second case is upright, so its longer side is the height.
    EXPECT_EQ(std::max(previews_.back()->width(), previews_.back()->height()), 540);
    // A working movie left in the folder would make the next case's start fail.
    fs::remove(tracks());
    fs::remove(output());
  }
}

TEST_F(RecorderTest, OneSoundTrackWithoutTheMicrophoneTwoWithIt) {
  for (const bool microphone : {false, true}) {
    SCOPED_TRACE(microphone ? "microphone" : "no microphone");
    make(microphone);
    ASSERT_TRUE(start(displayFilter(320, 180, 1)));
    ASSERT_TRUE(framesWritten(previews_.size() + 10));
    ASSERT_TRUE(finish());
    // The tracks come in the order in which start adds the writer's inputs: picture, stereo sound,
    // then the mono microphone.
    EXPECT_EQ(media::testdata::probe(tracks(), "stream=codec_name,channels"),
              microphone ? "codec_name=h264\ncodec_name=aac\nchannels=2\ncodec_name=aac\nchannels=1\n"
                         : "codec_name=h264\ncodec_name=aac\nchannels=2\n");
    EXPECT_TRUE(fs::exists(output()));
    // The small canvas is previewed at its own size.
    std::lock_guard lock(mutex_);
    EXPECT_EQ(previews_.back()->width(), 320);
    EXPECT_EQ(previews_.back()->height(), 180);
    fs::remove(tracks());
    fs::remove(output());
  }
}

TEST_F(RecorderTest, TheRoomCheckRefusesAtTheLimitAndWithoutAFigure) {
  struct Case {
    const char* name;
    std::function<void(volume::sim::ScriptedCapacity&)> set;
    bool starts;
    std::optional<CaptureError> error;
  };
  // Having no figure counts as no room, but a volume that cannot be asked passes its own error
  // through. That case therefore expects a refusal without a CaptureError.
  const Case cases[] = {
      {"exactly 536870912 bytes", [](auto& v) { v.setAvailable(536870912); }, false,
       CaptureError::room},
      {"536870913 bytes", [](auto& v) { v.setAvailable(536870913); }, true, std::nullopt},
      {"no figure", [](auto& v) { v.setNoFigure(); }, false, CaptureError::room},
      {"the volume cannot be asked", [](auto& v) { v.setError({EIO, "input/output error"}); },
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(volume_);
    make();
    // The simulator keeps the streams of earlier cases, so the count is compared with the one
    // before this start.
    const std::size_t streams = screens_->streams().size();
    auto started = start(displayFilter(320, 180, 1));
    EXPECT_EQ(started.has_value(), c.starts);
    if (!c.starts) {
      EXPECT_EQ(started.error().capture, c.error);
      if (!c.error) {
        EXPECT_EQ(std::get<volume::VolumeError>(started.error().platform).sysErrno, EIO);
      }
      EXPECT_FALSE(fs::exists(tracks())) << "refused before the working movie exists";
      EXPECT_EQ(screens_->streams().size(), streams) << "no stream was made";
    }
    // Also ends the case that did start and deletes its movie, so the next case finds an empty
    // folder. After a refusal there is no writer and only the inputs are stopped.
    discard();
    EXPECT_FALSE(fs::exists(tracks()));
  }
}

// The same limit on a real filesystem: an empty tmpfs reports its whole size,
// which goes by pages, so these two sizes sit either side of the limit.
TEST(RecorderRoomOnTmpfs, AStartIsRefusedForRoomBeforeTheWorkingMovieExists) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const char* bin = std::getenv("COMPANIONS_BIN");
  // The default "build/bin" leads to "build/tests/start_on_small_volume".
  const std::string program =
      (fs::path(bin ? bin : "build/bin").parent_path() / "tests" / "start_on_small_volume").string();
  auto run = [&](std::uint64_t bytes) {
    const int status = std::system(("'" + program + "' " + std::to_string(bytes)).c_str());
    // A program ended by a signal has no exit code; -1 keeps that apart from the codes expected
    // below.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // 3 is the exit code expected for the refusal, 0 for a start that succeeds.
  EXPECT_EQ(run(Recorder::minimumRoom), 3);
  EXPECT_EQ(run(Recorder::minimumRoom + 4096), 0);
}

TEST_F(RecorderTest, TheRoomRunningOutDuringARecordingLosesItOnceAndFinishSavesIt) {
  make();
  ASSERT_TRUE(start(displayFilter(320, 180, 1)));
  ASSERT_TRUE(framesWritten(5));
  // Exactly the limit already counts as too little, as it does at the start.
  volume_.setAvailable(Recorder::minimumRoom);
  // The tick looks again more than 2 s after its last look.
  ASSERT_TRUE(eventually([&] { return lost_ > 0; }));
  // 100 ms span about three ticks of 33 ms, time enough for a second call to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(lost_, 1) << "the failed recording ticks no more";
  // The working movie up to the loss is still turned into the walkthrough.
  ASSERT_TRUE(finish());
  EXPECT_TRUE(fs::exists(output()));
}

TEST_F(RecorderTest, CameraProblemsFailTheStartWithDevice) {
  struct Case {
    const char* name;
    std::vector<camera::sim::SyntheticCamera> cameras;
  };
  const Case cases[] = {
      {"no camera", {}},
      {"a camera that never delivers", {{.behaviour = camera::sim::SyntheticBehaviour::neverDelivers}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useCameras(c.cameras);
    make();
    const int64_t before = clock_.now();
    // The start sleeps on the virtual clock inside its camera wait, so it runs on another thread
    // while this one moves the time.
    auto pending = std::async(std::launch::async, [&] { return start(displayFilter(320, 180, 1), true); });
    // Each time the start sleeps between its looks for a picture, time moves
    // on by that sleep, once.
    std::size_t sleeps = clock_.sleepsNanoseconds().size();
    while (pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      // The 20 ms limit brings the loop back to look whether the start has ended. A sleep counts
      // as new only when the list has grown, since the same sleeper may still be waking up.
      if (clock_.waitForSleepers(1, std::chrono::milliseconds(20)) &&
          clock_.sleepsNanoseconds().size() > sleeps) {
        sleeps = clock_.sleepsNanoseconds().size();
        clock_.advanceTo(clock_.now() + clock_.sleepsNanoseconds().back());
      }
    }
    auto started = pending.get();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().capture, CaptureError::device);
    EXPECT_FALSE(fs::exists(tracks())) << "the writer never started writing";
    // Without a camera the start fails before any wait, so the time is checked only for the silent
    // one.
    if (!c.cameras.empty()) {
      EXPECT_GE(clock_.now() - before, 8 * second);
      // 80 ms are two of the 40 ms looks, the slack allowed past the deadline.
      EXPECT_LE(clock_.now() - before, 8 * second + 80'000'000) << "it gave up once the 8 s had passed";
    }
    discard();
  }
}

TEST_F(RecorderTest, TheCameraPictureIsInTheBubbleAndAnUnpluggedCameraIsLost) {
  useCameras({{.behaviour = camera::sim::SyntheticBehaviour::disconnects, .framesBeforeDisconnect = 20}});
  waits_ = &realClock_;
  make();
  ASSERT_TRUE(start(displayFilter(320, 180, 1), true));
  ASSERT_TRUE(eventually([&] { return lost_ > 0; }));
  ASSERT_TRUE(finish());
  const auto pictures = media::testdata::readPictures(tracks());
  ASSERT_FALSE(pictures.empty());
  // The bubble's middle shows the camera, not the grey screen around it.
  const geometry::Rect bubble =
      CameraShape(CameraShape::circle).frame(geometry::Rect(0, 0, 320, 180), {}, true);
  // The start waits for a camera picture before the tick begins, so even the first frame must show
  // one.
  EXPECT_NE(pictures.front().rgb(int(bubble.midX()), int(bubble.midY())), 0x808080u);
  // The point (300, 10) lies outside the bubble. Only the red channel is compared, and 3 steps
  // either way allow for the lossy video encoding.
  EXPECT_NEAR(int(pictures.front().rgb(300, 10) >> 16), 0x80, 3);
}

TEST_F(RecorderTest, SuspendedAndStoppedFramesAreLostEachTimeAndIdleFramesStillGiveFrames) {
  StreamScript script;
  // Only the first step brings a complete picture. The idle, blank and started frames after it
  // carry none and must neither stop the recording nor count as lost.
  script.frames = {FrameStep{}, {.status = FrameStatus::idle}, {.status = FrameStatus::blank},
                   {.status = FrameStatus::started}};
  screens_->setStreamScript(script);
  make();
  ASSERT_TRUE(start(displayFilter(320, 180, 1)));
  // Fifteen frames from one complete picture show that the tick repeats it.
  ASSERT_TRUE(framesWritten(15)) << "the last complete picture is written on every tick";
  EXPECT_EQ(lost_, 0);
  stream()->deliver(capture::StreamOutputType::screen,
                    capture::StreamSample::screen(FrameStatus::suspended, nullptr, 0));
  stream()->deliver(capture::StreamOutputType::screen,
                    capture::StreamSample::screen(FrameStatus::stopped, nullptr, 0));
  // Two bad frames give two calls: these statuses report each time and do not end the recording,
  // unlike the losses that are told once.
  ASSERT_TRUE(eventually([&] { return lost_ == 2; }));
  ASSERT_TRUE(finish());
  EXPECT_GE(media::testdata::readStoredSamples(tracks(), media::MediaType::video).size(), 15u);
}

TEST_F(RecorderTest, NoCompleteFrameWithinEightSecondsIsLostOnce) {
  StreamScript script;
  // The stream runs but never brings a complete picture, so the tick has nothing to write and goes
  // on waiting.
  script.frames = {{.status = FrameStatus::idle}};
  screens_->setStreamScript(script);
  make();
  ASSERT_TRUE(start(displayFilter(320, 180, 1)));
  // The virtual clock stood still during the start, so this lands on exactly 8 s of waiting.
  clock_.advanceTo(clock_.now() + 8 * second);
  // At exactly 8 s nothing is lost yet; past it, once.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(lost_, 0);
  // One nanosecond more crosses the limit. The ticks that notice it run in real time, hence the
  // real waits around these steps.
  clock_.advanceTo(clock_.now() + 1);
  ASSERT_TRUE(eventually([&] { return lost_ > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(lost_, 1);
  // Not a single frame was written, so finish cancels the writer and reports the source instead of
  // exporting an empty movie.
  auto finished = finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().capture, CaptureError::source);
  EXPECT_FALSE(fs::exists(output()));
}

TEST_F(RecorderTest, AStreamThatStopsByItselfIsLostButNotWhileEnding) {
  make();
  ASSERT_TRUE(start(displayFilter(320, 180, 1)));
  ASSERT_TRUE(framesWritten(3));
  stream()->failWith({capture::StreamError::noCaptureSource});
  ASSERT_TRUE(eventually([&] { return lost_ == 1; }));
  // The stream is already down, so stopping it again may fail; finish ignores that and completes
  // the movie from the three or more frames written.
  ASSERT_TRUE(finish()) << "what was recorded is saved";
  EXPECT_TRUE(fs::exists(output()));
}

TEST_F(RecorderTest, StartFailuresOfTheStreamPassThroughAndDiscardCleansUp) {
  StreamScript script;
  // The stream refuses only when it is started, which is after the writer began the working movie.
  script.startError = capture::StreamError{capture::StreamError::failedToStartMicrophone};
  screens_->setStreamScript(script);
  make(true);
  auto started = start(displayFilter(320, 180, 1));
  ASSERT_FALSE(started);
  // The platform's error travels unchanged, so there is no CaptureError of the recorder's own.
  EXPECT_FALSE(started.error().capture);
  EXPECT_EQ(std::get<capture::StreamError>(started.error().platform).code,
            capture::StreamError::failedToStartMicrophone);
  EXPECT_EQ(started.error().problem(true), StartProblem::microphone);
  // The writer had started writing: discarding removes its file.
  discard();
  EXPECT_FALSE(fs::exists(tracks()));
  EXPECT_FALSE(fs::exists(output()));
}

TEST_F(RecorderTest, AWorkingMovieLeftBehindIsNeitherOverwrittenNorDiscarded) {
  { std::ofstream(tracks()) << "a crashed recording's fragments"; }
  const std::string before = media::testdata::fileBytes(tracks());
  make();
  auto started = start(displayFilter(320, 180, 1));
  ASSERT_FALSE(started);
  // The refusal comes from startWriting. movieCreated_ is therefore still false, which is what
  // keeps discard from touching the older file.
  EXPECT_EQ(started.error().capture, CaptureError::writer);
  discard();
  EXPECT_EQ(media::testdata::fileBytes(tracks()), before) << "still there for --recover";
}

TEST_F(RecorderTest, SoundBeforeTheFirstFrameIsNotInTheMovie) {
  StreamScript script;
  // 15 frames at 30 a second are the half second.
  script.frames.assign(15, FrameStep{.status = FrameStatus::idle});  // half a second of sound first
  script.frames.push_back(FrameStep{});
  screens_->setStreamScript(script);
  make();
  ASSERT_TRUE(start(displayFilter(320, 180, 1)));
  ASSERT_TRUE(framesWritten(30));
  ASSERT_TRUE(finish());
  const auto video = media::testdata::readStoredSamples(tracks(), media::MediaType::video);
  const auto sound = media::testdata::readStoredSamples(tracks(), media::MediaType::audio);
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(sound.empty());
  EXPECT_NEAR(video.front().seconds, 0, 1e-3) << "the movie starts with its first frame";
  // A packet of 1024 samples at 48000 Hz lasts about 21 ms, so one that straddles the first frame
  // may begin just before zero.
  EXPECT_GE(sound.front().seconds, -0.03);
  const double videoEnd = video.back().seconds, soundEnd = sound.back().seconds;
  // Had the early sound been kept, the sound would outlast the picture by about 0.5 s; 0.3 lies
  // clearly below that.
  EXPECT_LT(soundEnd - videoEnd, 0.3) << "no half second of earlier sound added";
}

TEST_F(RecorderTest, ABubbleChangeTakesEffectFromTheNextTick) {
  waits_ = &realClock_;
  make();
  ASSERT_TRUE(start(displayFilter(320, 180, 1), true));
  ASSERT_TRUE(framesWritten(8));
  // Called from the test's thread while the recording runs; the new values reach the picture with
  // a later tick.
  recorder_->setPlacement({.position = {1, 0}, .size = 0.3});
  recorder_->setShape(CameraShape::square);
  ASSERT_TRUE(framesWritten(previews_.size() + 8));
  ASSERT_TRUE(finish());
  const auto pictures = media::testdata::readPictures(tracks());
  // Eight frames before the change and eight after it.
  ASSERT_GE(pictures.size(), 16u);
  const geometry::Rect canvas(0, 0, 320, 180);
  const geometry::Rect before = CameraShape(CameraShape::circle).frame(canvas, {}, true);
  const geometry::Rect after =
      CameraShape(CameraShape::square).frame(canvas, {.position = {1, 0}, .size = 0.3}, true);
  // Near the screen's grey means a red channel less than 6 away from 0x80. The shift binds tighter
  // than the mask, so this takes the bits 16 to 23.
  auto grey = [](uint32_t c) { return std::abs(int(c >> 16 & 0xFF) - 0x80) < 6; };
  // Every frame shows the bubble at one place or the other, never both or neither,
  // and once moved it stays moved.
  bool moved = false;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const bool atBefore = !grey(pictures[i].rgb(int(before.midX()), int(before.midY())));
    const bool atAfter = !grey(pictures[i].rgb(int(after.midX()), int(after.midY())));
    // Two booleans that differ mean exactly one of the places shows the camera.
    EXPECT_NE(atBefore, atAfter) << "frame " << i;
    if (moved) {
      EXPECT_TRUE(atAfter) << "frame " << i;
    }
    // Updated after the check above, so the first moved frame sets the rule for those that follow.
    moved = moved || atAfter;
  }
  // Without this, a bubble that never moved would pass the whole loop.
  EXPECT_TRUE(moved);
}

TEST_F(RecorderTest, EndingsLeaveNoThreadOrDescriptorBehind) {
  // Started before the counting, so that its threads are part of the baseline.
  core::WorkerPool::shared();  // the shared pool's threads stay for the process
  const int threads = testbed::threadCount();
  const int descriptors = testbed::descriptorCount();
  waits_ = &realClock_;
  for (const bool finishing : {true, false}) {
    SCOPED_TRACE(finishing ? "finish" : "discard");
    make(true);
    ASSERT_TRUE(start(displayFilter(320, 180, 1), true));
    ASSERT_TRUE(framesWritten(previews_.size() + 5));
    if (finishing) {
      ASSERT_TRUE(finish());
      EXPECT_TRUE(fs::exists(tracks()));
      EXPECT_TRUE(fs::exists(output()));
    } else {
      discard();
      EXPECT_FALSE(fs::exists(tracks()));
      EXPECT_FALSE(fs::exists(output()));
    }
    // The order matters: the recorder refers to the simulator, so it goes first. Replacing the
    // simulator then ends the streams it kept, with their threads, which would otherwise be
    // counted as left behind.
    recorder_.reset();
    screens_ = std::make_unique<capture::sim::ScreenCaptureSim>();
    // A thread may take a moment to disappear after its owner is gone, so the count is awaited.
    EXPECT_TRUE(eventually([&] { return testbed::threadCount() == threads; }))
        << testbed::threadCount() << " threads, " << threads << " before";
    EXPECT_EQ(testbed::descriptorCount(), descriptors);
    // Clears the folder for the second round, whose start would be refused by a leftover working
    // movie. After a discard there is nothing to remove, which fs::remove accepts.
    fs::remove(output());
    fs::remove(tracks());
  }
}

}  // namespace
}  // namespace recorder
