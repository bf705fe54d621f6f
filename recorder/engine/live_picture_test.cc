// The LivePicture on the simulated screen and cameras.
#include "recorder/engine/live_picture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/camera/sim/sim_camera_system.h"
#include "platform/capture/sim/screen_capture_sim.h"
#include "recorder/engine/testdata/recording_fixture.h"

namespace recorder {
namespace {

using capture::FrameStatus;
using capture::sim::FrameStep;
using capture::sim::StreamScript;
using testdata::eventually;

// A filter for one whole display at the origin, with equal point and pixel sizes.
capture::ContentFilter displayFilter(double width, double height) {
  capture::Display display;
  display.displayID = 1;
  display.frame = geometry::Rect(0, 0, width, height);
  display.width = static_cast<int>(width);
  display.height = static_cast<int>(height);
  return capture::ContentFilter::display(display, {}, {});
}

// Access is authorised unless a test says otherwise; an empty list stands for a machine without a
// camera.
camera::sim::CameraScript cameraScript(
    std::vector<camera::sim::SyntheticCamera> cameras,
    camera::AuthorizationStatus video = camera::AuthorizationStatus::authorized) {
  camera::sim::CameraScript script;
  script.cameras = std::move(cameras);
  script.video.status = video;
  return script;
}

TEST(LivePictureCaptureSize, AtMost960OnTheLongerSideNeverEnlargedEvenSides) {
  struct Case {
    double w, h;
    int width, height;
  };
  // In 1001 x 3 the short side shrinks to about 2.88 and must end at 2, not 0. 800 x 600 is
  // already small enough and keeps its size.
  const Case cases[] = {{1920, 1080, 960, 540}, {1512, 982, 960, 622}, {800, 600, 800, 600},
                        {0, 0, 2, 2},           {1001, 3, 960, 2},     {1, 1, 2, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(LivePicture::captureSize({c.w, c.h}), (LivePicture::PixelSize{c.width, c.height}))
        << c.w << " x " << c.h;
  }
}

// Holds one LivePicture at a time on simulated platforms and collects what its callbacks deliver.
// The callbacks run on the preview's queue while the test thread reads, hence the mutex around
// images_ and the atomic counters.
class LivePictureTest : public ::testing::Test {
 protected:
  std::shared_ptr<LivePicture>& make(std::optional<VideoFormat> format = std::nullopt,
                                     double width = 1920, double height = 1080) {
    filter_ = displayFilter(width, height);
    // The bubble is centred at half size, so the middle pixel of an image tells whether the bubble
    // is drawn and what fills it.
    live_ = LivePicture::make({screens_, *cameras_}, filter_, format, CameraShape::square,
                              CameraPlacement{.position = {0.5, 0.5}, .size = 0.5});
    live_->picture = [this](std::shared_ptr<const image::PixelBuffer> image) {
      std::lock_guard lock(mutex_);
      images_.push_back(std::move(image));
    };
    live_->ended = [this](capture::StreamError error) {
      // Stored before the count goes up, so a test that has seen ended_ change reads the matching
      // code.
      endedCode_ = error.code;
      ++ended_;
    };
    return live_;
  }
  void TearDown() override {
    // The callbacks capture the fixture, so the preview has to be stopped before the fixture's
    // members are destroyed. Tests that have already stopped it simply stop it twice.
    if (live_) core::runBlocking(live_->stop());
  }

  core::Expected<void, capture::StreamError> start() {
    return core::runBlocking(live_->start(filter_));
  }
  std::size_t imageCount() {
    std::lock_guard lock(mutex_);
    return images_.size();
  }
  // The next image rendered from now on.
  std::shared_ptr<const image::PixelBuffer> nextImage() {
    // Counts first and then waits for growth, so images left from an earlier preview or an earlier
    // step do not satisfy it.
    const std::size_t seen = imageCount();
    if (!eventually([&] { return imageCount() > seen; })) return nullptr;
    std::lock_guard lock(mutex_);
    return images_.back();
  }
  // The first image whose middle satisfies `wanted`, within a generous limit.
  std::shared_ptr<const image::PixelBuffer> imageWhoseMiddle(std::function<bool(uint32_t)> wanted) {
    std::shared_ptr<const image::PixelBuffer> found;
    // Setters only post their work, so a few images may still show the old state. Each try takes a
    // newer image until one fits; null means that none did in time.
    eventually([&] {
      auto image = nextImage();
      // The mask drops the top byte, leaving the three colour bytes to compare.
      if (image && wanted(image->pixel(image->width() / 2, image->height() / 2) & 0xFFFFFF)) {
        found = image;
      }
      return found != nullptr;
    });
    return found;
  }
  // The newest stream, since a test that calls make() and start() repeatedly creates several.
  std::shared_ptr<capture::sim::SimStream> stream() { return screens_.streams().back(); }
  void useCameras(camera::sim::CameraScript script) {
    cameras_ = std::make_unique<camera::sim::SimCameraSystem>(std::move(script));
  }

  capture::sim::ScreenCaptureSim screens_;
  std::unique_ptr<camera::sim::SimCameraSystem> cameras_ =
      std::make_unique<camera::sim::SimCameraSystem>(cameraScript({camera::sim::SyntheticCamera{}}));
  capture::ContentFilter filter_ = displayFilter(1, 1);
  std::shared_ptr<LivePicture> live_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<const image::PixelBuffer>> images_;
  std::atomic<int> ended_{0};
  std::atomic<int> endedCode_{0};
};

constexpr uint32_t grey = 0x808080;
// The placeholder's 0.3, 0.3, 0.32 in 8 bits.
constexpr uint32_t placeholder = 0x4D4D52;

// Compares each of the three low bytes with a tolerance of 3, to allow for rounding in rendering:
// 0x808080 is near 0x838080 but not 0x848080.
bool near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 3) return false;
  }
  return true;
}

TEST_F(LivePictureTest, ItsOwnReducedSilentStreamAndImagesOfAtMost640) {
  struct Case {
    const char* name;
    std::optional<VideoFormat> format;
    int width, height;
  };
  // The display is 1920 x 1080 in both cases, so the stream stays 960 x 540 and only the layout
  // differs. On 9:16 the height is the longer side and gets the 640.
  const Case cases[] = {{"the capture itself", std::nullopt, 640, 360},
                        {"fitted on 9:16", VideoFormat::fromText("9:16"), 360, 640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.format);
    ASSERT_TRUE(start());
    const capture::StreamConfiguration& config = stream()->configuration();
    EXPECT_EQ(config.width, 960);
    EXPECT_EQ(config.height, 540);
    EXPECT_EQ(config.minimumFrameInterval, (media::Time{1, 15}));
    EXPECT_EQ(config.pixelFormat, capture::pixelFormatBGRA);
    EXPECT_FALSE(config.capturesAudio || config.captureMicrophone);
    EXPECT_TRUE(config.showsCursor && config.ignoreShadowsSingleWindow);
    auto image = nextImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), c.width);
    EXPECT_EQ(image->height(), c.height);
    EXPECT_TRUE(near(image->pixel(c.width / 2, c.height / 2) & 0xFFFFFF, grey));
    // Stopped before the next round replaces live_, so that no image of this round is counted in
    // the next.
    core::runBlocking(live_->stop());
  }
}

TEST_F(LivePictureTest, NoImageBeforeTheFirstCompleteFrame) {
  StreamScript script;
  // An idle frame carries a status but is not complete, so render() has no screen to draw, and the
  // wanted bubble alone must not produce an image.
  script.frames = {{.status = FrameStatus::idle}};
  screens_.setStreamScript(script);
  make();
  live_->setCamera(true);
  ASSERT_TRUE(start());
  // Long enough for about four render intervals.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(imageCount(), 0u);
  stream()->deliver(capture::StreamOutputType::screen, stream()->completeFrame(grey));
  EXPECT_TRUE(nextImage());
}

TEST_F(LivePictureTest, TheBubbleShowsThePlaceholderUntilTheCameraDeliversAndGoesWithIt) {
  struct Case {
    const char* name;
    camera::sim::CameraScript cameras;
  };
  // The first two cases fail the authorisation test in switchCamera, the third fails in
  // buildCamera, and the last has a running session that never fills face_. All four must look the
  // same.
  const Case cases[] = {
      {"camera access denied",
       cameraScript({camera::sim::SyntheticCamera{}}, camera::AuthorizationStatus::denied)},
      {"not yet decided (never asked here)",
       cameraScript({camera::sim::SyntheticCamera{}}, camera::AuthorizationStatus::notDetermined)},
      {"no camera", cameraScript({})},
      {"a camera that never delivers",
       cameraScript({{.behaviour = camera::sim::SyntheticBehaviour::neverDelivers}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useCameras(c.cameras);
    make();
    // Called before start() on purpose: the wish is kept and shows in the first images.
    live_->setCamera(true);
    ASSERT_TRUE(start());
    EXPECT_TRUE(imageWhoseMiddle([](uint32_t m) { return near(m, placeholder); }));
    live_->setCamera(false);
    EXPECT_TRUE(imageWhoseMiddle([](uint32_t m) { return near(m, grey); }));
    core::runBlocking(live_->stop());
    EXPECT_EQ(cameras_->authorization().authorizationStatus(camera::MediaKind::video),
              c.cameras.video.status)
        << "access is never asked for here";
  }
}

TEST_F(LivePictureTest, AnAuthorisedCameraFillsTheBubbleAndTurningItOffClearsIt) {
  make();
  ASSERT_TRUE(start());
  live_->setCamera(true);
  // The camera's picture is recognised by exclusion: neither the screen's grey nor the
  // placeholder.
  auto camera = [](uint32_t m) { return !near(m, grey) && !near(m, placeholder); };
  EXPECT_TRUE(imageWhoseMiddle(camera));
  live_->setCamera(false);
  EXPECT_TRUE(imageWhoseMiddle([](uint32_t m) { return near(m, grey); }));
  // This second switch-on skips buildCamera, as the session is already built.
  live_->setCamera(true);
  EXPECT_TRUE(imageWhoseMiddle(camera)) << "the session kept its input and starts again";
}

TEST_F(LivePictureTest, AStreamFailureEndsItOnceAndNotAfterStop) {
  make();
  ASSERT_TRUE(start());
  ASSERT_TRUE(nextImage());
  stream()->failWith({capture::StreamError::noCaptureSource});
  ASSERT_TRUE(eventually([&] { return ended_ == 1; }));
  EXPECT_EQ(endedCode_, capture::StreamError::noCaptureSource);
  // The count is final by now: the queue block that calls ended has already set over_ and
  // cancelled the timer.
  const std::size_t images = imageCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(imageCount(), images) << "no render after the stream ended";
  core::runBlocking(live_->stop());

  // The second preview shares ended_ with the first, so the count must stay at 1 to the end.
  make();
  ASSERT_TRUE(start());
  core::runBlocking(live_->stop());
  // Calls the delegate directly, as a stream might report a failure just after stop(). The camera
  // request that follows must be harmless as well.
  live_->didStopWithError({capture::StreamError::noCaptureSource});
  live_->setCamera(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ended_, 1) << "a failure after stop is not told";
}

TEST_F(LivePictureTest, AStartAfterStopLeavesNoStreamRunning) {
  make();
  core::runBlocking(live_->stop());
  // The start itself succeeds; the new stream is stopped again before the task completes, so
  // running() can be checked at once. No timer was set, hence no images.
  ASSERT_TRUE(start());
  EXPECT_FALSE(stream()->running());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(imageCount(), 0u);
}

TEST_F(LivePictureTest, AFailedStartKeepsNothing) {
  StreamScript script;
  // The stream is created but refuses to start, and start() must pass that error on unchanged.
  script.startError = capture::StreamError{capture::StreamError::userDeclined};
  screens_.setStreamScript(script);
  make();
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, capture::StreamError::userDeclined);
  // Stopping after a failed start has no stream to wait for and must still complete.
  core::runBlocking(live_->stop());
  EXPECT_EQ(imageCount(), 0u);
}

}  // namespace
}  // namespace recorder
