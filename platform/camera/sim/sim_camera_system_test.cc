/*
 * Runs synthetic cameras through real sessions and checks what reaches a sink, then checks
 * scripted authorisation on its own. Each session test declares the queue, system and sink before
 * the session, so they outlive the callbacks that refer to them. Waiting on the sink replaces
 * fixed sleeps wherever an event is expected; only the camera that stays silent needs a sleep.
 */
#include "platform/camera/sim/sim_camera_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/camera/testdata/frame_sink.h"
#include "testing/resource_counts.h"

namespace camera::sim {
namespace {

using namespace std::chrono_literals;

CameraScript oneCamera(SyntheticBehaviour behaviour, int framesBeforeDisconnect = 0) {
  CameraScript script;
  script.cameras.push_back(SyntheticCamera{"cam", "Synthetic", behaviour, framesBeforeDisconnect});
  return script;
}

TEST(SimCamera, TheTestPatternMovesAtThePresetSizeAndLeavesNothingAfterStop) {
  core::SerialQueue queue("camera.sim.test");
  // Taken after the queue exists, so a thread of the queue's is not mistaken for one the session
  // left behind.
  const int threads = testbed::threadCount();
  SimCameraSystem system(oneCamera(SyntheticBehaviour::testPattern));
  FrameSink received;
  auto session = startDefaultSession(system, queue, received);
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->isRunning());
  ASSERT_TRUE(received.waitFor([&] { return received.frames.size() >= 10; }));
  session->stopRunning();
  EXPECT_FALSE(session->isRunning());
  // The empty task runs behind deliveries already on the serial queue, so once it returns they are
  // in the sink and the count below can be compared.
  ASSERT_TRUE(queue.sync([] {}));
  std::lock_guard lock(received.mutex);
  const size_t delivered = received.frames.size();
  const auto& first = received.frames.front();
  const auto& last = received.frames.back();
  EXPECT_EQ(first.pixels->width(), syntheticWidth);
  EXPECT_EQ(first.pixels->height(), syntheticHeight);
  EXPECT_TRUE(first.pixels->opaque());
  // The top byte of the pixel value is alpha, which must be 255 for an opaque picture.
  EXPECT_EQ(first.pixels->pixel(3, 3) >> 24, 0xFFu);
  // Compares the whole pixel area, row padding included, of the first and last frames; at least
  // nine frame steps lie between them.
  EXPECT_NE(std::memcmp(first.pixels->data(), last.pixels->data(), first.pixels->bytesPerRow() * syntheticHeight), 0)
      << "the pattern did not move";
  for (size_t i = 1; i < received.frames.size(); ++i) {
    EXPECT_GT(received.frames[i].hostTimeNanoseconds, received.frames[i - 1].hostTimeNanoseconds);
  }
  // Destroying the session joins its thread, so both the frame count and the thread count are
  // checked after the drawing has ended.
  session.reset();
  EXPECT_EQ(received.frames.size(), delivered) << "a frame arrived after stop";
  EXPECT_EQ(testbed::threadCount(), threads);
}

TEST(SimCamera, OneThatDisconnectsDeliversItsFramesThenStopsAndTells) {
  core::SerialQueue queue("camera.sim.test");
  SimCameraSystem system(oneCamera(SyntheticBehaviour::disconnects, 3));
  FrameSink received;
  // Late frames are not discarded here, because a dropped one would make the exact count of 3 fail
  // on a slow machine.
  auto session = startDefaultSession(system, queue, received, false);
  ASSERT_TRUE(session);
  ASSERT_TRUE(received.waitFor([&] { return received.disconnected; }));
  EXPECT_FALSE(session->isRunning());
  // The disconnect may reach the sink before the last frames do, so the queue is drained before
  // they are counted.
  ASSERT_TRUE(queue.sync([] {}));
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.frames.size(), 3u);
}

TEST(SimCamera, OneThatNeverDeliversRunsWithoutAPicture) {
  core::SerialQueue queue("camera.sim.test");
  SimCameraSystem system(oneCamera(SyntheticBehaviour::neverDelivers));
  FrameSink received;
  auto session = startDefaultSession(system, queue, received);
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->isRunning());
  // Long enough for several frames of a camera that did deliver.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(queue.sync([] {}));
  EXPECT_TRUE(session->isRunning());
  std::lock_guard lock(received.mutex);
  EXPECT_TRUE(received.frames.empty());
}

TEST(SimCamera, NoCameraAtAll) {
  SimCameraSystem system(CameraScript{});
  EXPECT_FALSE(system.defaultVideoDevice());
  // A null device gives an error result, not an input that wraps nothing.
  EXPECT_FALSE(system.makeDeviceInput(nullptr));
}

TEST(SimCamera, AuthorisationAnswersRequestsFromTheScriptAndRemembersThem) {
  struct Case {
    const char* name;
    ScriptedAuthorization script;
    bool granted;
    AuthorizationStatus after;
  };
  using S = AuthorizationStatus;
  // The scripted answer matters only in the first two rows. The last three give an answer that
  // contradicts their status, such as authorized with false, to show that it is ignored.
  const Case cases[] = {
      {"undecided, the person allows", {S::notDetermined, true}, true, S::authorized},
      {"undecided, the person refuses", {S::notDetermined, false}, false, S::denied},
      {"denied stays denied", {S::denied, true}, false, S::denied},
      {"restricted is not granted", {S::restricted, true}, false, S::restricted},
      {"authorized answers at once", {S::authorized, false}, true, S::authorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraScript script;
    script.audio = c.script;
    SimCameraSystem system(script);
    Authorization& authorization = system.authorization();
    EXPECT_EQ(authorization.authorizationStatus(MediaKind::audio), c.script.status);
    int answers = 0;
    // Starts as the opposite of the expected answer, so a callback that did not run cannot pass by
    // chance.
    bool granted = !c.granted;
    authorization.requestAccess(MediaKind::audio, [&](bool g) {
      granted = g;
      ++answers;
    });
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(granted, c.granted);
    EXPECT_EQ(authorization.authorizationStatus(MediaKind::audio), c.after);
    EXPECT_EQ(authorization.authorizationStatus(MediaKind::video), S::authorized) << "the other kind is untouched";
  }
}

}  // namespace
}  // namespace camera::sim
