/*
 * Checks that capture and picker answers follow what a test has scripted into simdesk. Each test
 * writes through control_ and the objects under test read through link_, so a script step has to
 * come before the call that should see it. Stream samples and picker answers arrive by callback
 * and are gathered in collectors, which the tests wait on instead of sleeping.
 */
#include <gtest/gtest.h>

#include "core/task.h"
#include "platform/capture/sim/simdesk_capture.h"
#include "platform/capture/testdata/picker_answers.h"
#include "platform/capture/testdata/sample_collector.h"
#include "platform/desk/sim/testdata/simdesk_test.h"

namespace capture::sim {
namespace {

using core::Json;

class SimdeskCaptureTest : public desk::sim::SimdeskTest {
 protected:
  void SetUp() override {
    SimdeskTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check
    // daemon_ would be used after a failed start.
    if (HasFatalFailure()) return;
    link_ = std::make_shared<SimdeskLink>(daemon_->socketPath());
  }
  void script(Json request) {
    auto done = control_->must(request);
    ASSERT_TRUE(done) << done.error();
  }

  std::shared_ptr<SimdeskLink> link_;
};

// Window 40 leaves onScreen out and 41 sets it false. No applications are listed, so they come
// from the window owners, pids 4242 and 4243.
const Json content = {
    {"displays", {{{"id", 3}, {"width", 1512}, {"height", 982}, {"scale", 2}}}},
    {"windows",
     {{{"id", 40}, {"title", "Notes"}, {"pid", 4242}, {"app", "notes"}, {"width", 400}, {"height", 300}},
      {{"id", 41}, {"title", "Off"}, {"pid", 4243}, {"app", "other"}, {"onScreen", false}}}}};

TEST_F(SimdeskCaptureTest, ContentAccessAndStreamsFollowTheScriptAsItChanges) {
  SimdeskScreenCapture capture(link_);
  script({{"op", "screenCapture"}, {"content", content}, {"granted", false}, {"grantsWhenAsked", true}});
  auto listed = core::runBlocking(capture.shareableContent(true, true));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->displays.size(), 1u);
  EXPECT_EQ(listed->displays[0].width, 1512);
  EXPECT_FLOAT_EQ(ContentFilter::display(listed->displays[0], {}, {}).pointPixelScale(), 2);
  // Asking for on-screen windows only drops window 41, yet its owner still counts among the two
  // applications below.
  ASSERT_EQ(listed->windows.size(), 1u);
  EXPECT_EQ(listed->windows[0].owningApplication->applicationName, "notes");
  EXPECT_EQ(listed->applications.size(), 2u);

  // The order matters: access starts refused, the request grants it, and the second preflight sees
  // that grant.
  EXPECT_FALSE(capture.preflightScreenCaptureAccess());
  EXPECT_TRUE(capture.requestScreenCaptureAccess());
  EXPECT_TRUE(capture.preflightScreenCaptureAccess());

  script({{"op", "screenCapture"}, {"contentError", -3813}});
  auto failed = core::runBlocking(capture.shareableContent(true, true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, StreamError::noWindowList);

  // Two steps without repetition: a picture, then a suspended frame. The list then runs out and
  // the delegate is told -3815.
  script({{"op", "screenCapture"},
          {"stream", {{"frames", {{{"status", 0}, {"rgb", 0x102030}}, {{"status", 3}}}}, {"repeatLast", false},
                      {"stopError", -3815}}}});
  // The stream holds its output and delegate weakly, so this pointer keeps the collector alive for
  // both roles.
  auto collector = std::make_shared<testdata::SampleCollector>();
  // Declared before the stream so that it is destroyed after it, as addStreamOutput's queue must
  // outlive the stream.
  core::SerialQueue queue("test.simdesk.samples");
  StreamConfiguration configuration;
  configuration.width = 16;
  configuration.height = 16;
  configuration.minimumFrameInterval = {1, 200};
  auto stream = capture.makeStream(ContentFilter::display(listed->displays[0], {}, {}), configuration, collector);
  ASSERT_TRUE(stream->addStreamOutput(collector, StreamOutputType::screen, queue));
  ASSERT_TRUE(core::runBlocking(stream->startCapture()));
  ASSERT_TRUE(collector->waitFor([](const auto&, const auto& stops) { return !stops.empty(); }));
  EXPECT_EQ(collector->stops(), std::vector<StreamError>{StreamError{StreamError::noCaptureSource}});
  // The stop arrives on the stream's own thread and may overtake samples still queued; an empty
  // task on the serial queue waits for those posted earlier.
  queue.sync([] {}).value();
  auto delivered = collector->delivered();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].sample.imageBuffer()->pixel(0, 0), 0xFF102030u);
  EXPECT_EQ(delivered[1].sample.frameStatus(), FrameStatus::suspended);

  script({{"op", "screenCapture"}, {"stream", {{"startError", -3820}}}});
  stream = capture.makeStream(ContentFilter::display(listed->displays[0], {}, {}), configuration, collector);
  auto refused = core::runBlocking(stream->startCapture());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, StreamError::failedToStartMicrophone);
}

TEST_F(SimdeskCaptureTest, ThePickerTakesTheAnswersSimdeskHolds) {
  script({{"op", "screenCapture"}, {"content", content}});
  // The answers are queued before the picker exists. Window 999 is not in the content, so it ends
  // as failed -3802, just like the scripted failure before it.
  for (Json answer : {Json{{"window", 40}}, Json{{"display", 3}}, Json("cancel"), Json{{"fail", -3802}},
                      Json{{"window", 999}}}) {
    script({{"op", "pickerAnswer"}, {"answer", answer}});
  }
  SimdeskPicker picker(link_);
  auto answers = std::make_shared<testdata::PickerAnswers>();
  picker.addObserver(answers);
  picker.setActive(true);
  // Each present takes one answer, so five calls use up the five queued above, in order.
  for (int i = 0; i < 5; ++i) picker.present();
  for (const char* expected : {"window 40", "display 3", "cancelled", "failed -3802", "failed -3802"}) {
    EXPECT_EQ(answers->next(), expected);
  }
}

}  // namespace
}  // namespace capture::sim
