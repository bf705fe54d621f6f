/*
 * Runs the desk cameras against a simdesk daemon and, in the last test, against a socket path
 * where none answers. The fixture's control connection scripts cameras and permissions, then
 * camerasFromDesk builds a system whose view is checked. Because a system reads its camera list
 * once, when made, the tests script first and build a new system to see a later change.
 */
#include "platform/camera/sim/desk_cameras.h"

#include <gtest/gtest.h>

#include "platform/camera/testdata/frame_sink.h"
#include "platform/desk/sim/testdata/simdesk_test.h"

namespace camera::sim {
namespace {

using core::Json;

using DeskCamerasTest = desk::sim::SimdeskTest;

// Returns the answer directly, which works because DeskAuthorization calls the callback before
// requestAccess returns; the lambda refers to a local, so a later call would write to a dead
// variable.
bool requestAccess(CameraSystem& system, MediaKind kind) {
  bool granted = false;
  system.authorization().requestAccess(kind, [&](bool answer) { granted = answer; });
  return granted;
}

TEST_F(DeskCamerasTest, AProgramGetsTheCamerasAndTheAuthorisationSimdeskAnnounces) {
  ASSERT_TRUE(control_->must({{"op", "cameras"},
                              {"cameras", Json::array({{{"uniqueID", "a"}, {"name", "Unplugged Soon"},
                                                        {"behaviour", "disconnects"}, {"framesBeforeDisconnect", 2}},
                                                       {{"uniqueID", "b"}, {"name", "Pattern"}, {"behaviour", "testPattern"}}})}}));
  // Video is set to refuse a request, while audio leaves requestGrants out and is expected to
  // grant it below.
  ASSERT_TRUE(control_->must({{"op", "authorization"}, {"media", "video"}, {"status", "notDetermined"}, {"requestGrants", false}}));
  ASSERT_TRUE(control_->must({{"op", "authorization"}, {"media", "audio"}, {"status", "notDetermined"}}));

  auto system = camerasFromDesk(daemon_->socketPath());
  auto device = system->defaultVideoDevice();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->uniqueID(), "a");
  EXPECT_EQ(device->localizedName(), "Unplugged Soon");

  // It behaves as announced, drawn in this process.
  core::SerialQueue queue("desk.camera.test");
  FrameSink sink;
  auto session = startDefaultSession(*system, queue, sink, false);
  ASSERT_TRUE(session);
  ASSERT_TRUE(sink.waitFor([&] { return sink.disconnected; }));
  // The queue is serial, so this empty item finishes only after the frames posted before it, and
  // the count below is then settled.
  ASSERT_TRUE(queue.sync([] {}));
  // Matches framesBeforeDisconnect: 2 in the script for camera "a".
  EXPECT_EQ(sink.frameCount(), 2u);

  // The person's answers are the machine's: another program sees them.
  EXPECT_EQ(system->authorization().authorizationStatus(MediaKind::video), AuthorizationStatus::notDetermined);
  EXPECT_FALSE(requestAccess(*system, MediaKind::video));
  EXPECT_TRUE(requestAccess(*system, MediaKind::audio));
  // A second system shares no state with the first, so the statuses it sees must come from the
  // daemon.
  auto other = camerasFromDesk(daemon_->socketPath());
  EXPECT_EQ(other->authorization().authorizationStatus(MediaKind::video), AuthorizationStatus::denied);
  EXPECT_EQ(other->authorization().authorizationStatus(MediaKind::audio), AuthorizationStatus::authorized);

  ASSERT_TRUE(control_->must({{"op", "reset"}}));
  // The earlier system would still list its two cameras, so the empty list after a reset shows
  // only in a new one.
  auto afterReset = camerasFromDesk(daemon_->socketPath());
  EXPECT_FALSE(afterReset->defaultVideoDevice());
  EXPECT_EQ(afterReset->authorization().authorizationStatus(MediaKind::video), AuthorizationStatus::authorized);
}

TEST_F(DeskCamerasTest, AMalformedScriptIsRefusedWithAReasonAndChangesNothing) {
  // A valid camera is set first, so that a refused request which still replaced or cleared the
  // list would show at the end.
  ASSERT_TRUE(control_->must({{"op", "cameras"},
                              {"cameras", Json::array({{{"uniqueID", "a"}, {"name", "A"}, {"behaviour", "neverDelivers"}}})}}));
  // Each entry breaks one rule: cameras not an array, an unknown behaviour, a missing count, a
  // count of -1, no uniqueID, an unknown media, an unknown status, a requestGrants that is not a
  // boolean, and a request without media.
  const Json requests[] = {
      {{"op", "cameras"}, {"cameras", "a"}},
      {{"op", "cameras"}, {"cameras", Json::array({{{"uniqueID", "b"}, {"name", "B"}, {"behaviour", "explodes"}}})}},
      {{"op", "cameras"}, {"cameras", Json::array({{{"uniqueID", "b"}, {"name", "B"}, {"behaviour", "disconnects"}}})}},
      {{"op", "cameras"},
       {"cameras", Json::array({{{"uniqueID", "b"}, {"name", "B"}, {"behaviour", "disconnects"}, {"framesBeforeDisconnect", -1}}})}},
      {{"op", "cameras"}, {"cameras", Json::array({{{"name", "B"}, {"behaviour", "testPattern"}}})}},
      {{"op", "authorization"}, {"media", "screen"}, {"status", "denied"}},
      {{"op", "authorization"}, {"media", "video"}, {"status", "maybe"}},
      {{"op", "authorization"}, {"media", "video"}, {"status", "denied"}, {"requestGrants", "yes"}},
      {{"op", "requestAccess"}},
  };
  for (const Json& request : requests) {
    SCOPED_TRACE(core::writeJson(request));
    const Json reply = control_->call(request);
    // The default is true, so a reply that lacks "ok" fails the check too.
    EXPECT_EQ(reply.value("ok", true), false);
    EXPECT_FALSE(reply.value("reason", std::string()).empty());
  }
  auto system = camerasFromDesk(daemon_->socketPath());
  ASSERT_TRUE(system->defaultVideoDevice());
  EXPECT_EQ(system->defaultVideoDevice()->uniqueID(), "a");
  // Two of the refused requests asked for video to be denied or "maybe" and one more carried a bad
  // requestGrants, so authorized shows that none was applied in part.
  EXPECT_EQ(system->authorization().authorizationStatus(MediaKind::video), AuthorizationStatus::authorized);
}

// No daemon is needed: connecting to the missing path fails, so the list stays empty, the status
// falls back to denied and the request answers false.
TEST(DeskCameras, WithoutSimdeskThereIsNoCameraAndNothingIsAuthorised) {
  auto system = camerasFromDesk("/nonexistent/simdesk.socket");
  EXPECT_FALSE(system->defaultVideoDevice());
  EXPECT_EQ(system->authorization().authorizationStatus(MediaKind::audio), AuthorizationStatus::denied);
  EXPECT_FALSE(requestAccess(*system, MediaKind::audio));
}

}  // namespace
}  // namespace camera::sim
