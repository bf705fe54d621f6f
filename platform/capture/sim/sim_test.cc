/*
 * Checks the simulated capture platform and picker with real queues and timers. start() makes a
 * stream, registers one collector as its delegate and as the output for three sample types, and
 * blocks until startCapture() answers. Tests that need samples or a stop wait on the collector
 * instead of sleeping. Samples pass from the stream's queue to the test's, so a test that compares
 * exact lists first drains its own queue with sync().
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/serial_queue.h"
#include "core/task.h"
#include "platform/capture/sim/content_sharing_picker_sim.h"
#include "platform/capture/sim/screen_capture_sim.h"
#include "platform/capture/testdata/picker_answers.h"
#include "platform/capture/testdata/sample_collector.h"

namespace capture::sim {
namespace {

using testdata::SampleCollector;

StreamConfiguration fast() {
  StreamConfiguration configuration;
  configuration.width = 32;
  configuration.height = 18;
  // 1/200 s is 5 ms a tick, so five scripted frames and the stop after them take about 30 ms.
  configuration.minimumFrameInterval = {1, 200};
  return configuration;
}

// The id 7 comes back in the filter of the stream and in the picker's "display 7" answer.
ContentFilter someDisplay() { return ContentFilter::display(Display{7, 64, 36, {0, 0, 64, 36}, 2}, {}, {}); }

struct Running {
  // Streams hold the collector only weakly, so this pointer keeps it alive for the test.
  std::shared_ptr<SampleCollector> collector = std::make_shared<SampleCollector>();
  core::SerialQueue queue{"test.sim.samples"};
  std::shared_ptr<Stream> stream;
  core::Expected<void, StreamError> started;
};

void start(ScreenCaptureSim& capture, Running& run, StreamConfiguration configuration = fast()) {
  run.stream = capture.makeStream(someDisplay(), configuration, run.collector);
  for (auto type : {StreamOutputType::screen, StreamOutputType::audio, StreamOutputType::microphone}) {
    // A failed ASSERT_TRUE leaves only this helper, which must return void for it; the calling
    // test goes on.
    ASSERT_TRUE(run.stream->addStreamOutput(run.collector, type, run.queue));
  }
  // Stored rather than asserted, because one test expects the start to fail.
  run.started = core::runBlocking(run.stream->startCapture());
}

std::vector<std::optional<FrameStatus>> screenStatuses(SampleCollector& collector) {
  std::vector<std::optional<FrameStatus>> statuses;
  for (const auto& d : collector.delivered()) {
    // Sound is left out, so the list can be compared with the script's frames one to one.
    if (d.type == StreamOutputType::screen) statuses.push_back(d.sample.frameStatus());
  }
  return statuses;
}

TEST(ScreenCaptureSim, PlaysTheScriptedFramesInOrderThenStopsWithTheScriptedError) {
  ScreenCaptureSim capture;
  StreamScript script;
  script.frames = {{FrameStatus::complete, 0x112233}, {FrameStatus::idle}, {FrameStatus::suspended},
                   {FrameStatus::blank}, {FrameStatus::stopped}};
  // Needed for the stop error to be reached; otherwise the fifth frame would repeat for ever.
  script.repeatLast = false;
  script.stopError = StreamError{StreamError::noCaptureSource};
  capture.setStreamScript(script);
  Running run;
  start(capture, run);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.collector->waitFor([](const auto&, const auto& stops) { return !stops.empty(); }));
  // The stop is reported on the stream's queue but samples go through run.queue, so the stop can
  // overtake the last sample. The empty task waits for those posted earlier.
  run.queue.sync([] {}).value();
  EXPECT_EQ(screenStatuses(*run.collector),
            (std::vector<std::optional<FrameStatus>>{FrameStatus::complete, FrameStatus::idle, FrameStatus::suspended,
                                                     FrameStatus::blank, FrameStatus::stopped}));
  const StreamSample first = run.collector->delivered().front().sample;
  ASSERT_NE(first.imageBuffer(), nullptr);
  EXPECT_EQ(first.imageBuffer()->width(), 32);
  EXPECT_EQ(first.imageBuffer()->pixel(5, 5), 0xFF112233u);
  EXPECT_TRUE(first.imageBuffer()->opaque());
  EXPECT_EQ(run.collector->stops(), std::vector<StreamError>{StreamError{StreamError::noCaptureSource}});
  // The scripted error has already ended the stream, so there is nothing left to stop.
  EXPECT_FALSE(core::runBlocking(run.stream->stopCapture()));
}

TEST(ScreenCaptureSim, AStreamWithNoFramesAtAllStillRunsAndStops) {
  ScreenCaptureSim capture;
  StreamScript script;
  // A default script plays frames, so the list has to be emptied by hand.
  script.frames.clear();
  capture.setStreamScript(script);
  Running run;
  StreamConfiguration configuration = fast();
  configuration.capturesAudio = true;
  configuration.captureMicrophone = true;
  start(capture, run, configuration);
  ASSERT_TRUE(run.started);
  // Sound keeps coming while no picture does.
  ASSERT_TRUE(run.collector->waitFor([](const auto& all, const auto&) {
    int microphone = 0, system = 0;
    for (const auto& d : all) {
      // Each comparison adds 0 or 1. Three of each kind show that both sounds repeat rather than
      // come once.
      microphone += d.type == StreamOutputType::microphone;
      system += d.type == StreamOutputType::audio;
    }
    return microphone >= 3 && system >= 3;
  }));
  ASSERT_TRUE(core::runBlocking(run.stream->stopCapture()));
  run.queue.sync([] {}).value();
  // Counted after the stop and the drain, so a sample posted before the stop is not taken for a
  // late one.
  std::size_t after = run.collector->delivered().size();
  EXPECT_TRUE(screenStatuses(*run.collector).empty());
  for (const auto& d : run.collector->delivered()) {
    ASSERT_TRUE(d.sample.soundBuffer());
    // Microphone buffers are made with one channel; system sound follows channelCount, which
    // fast() leaves at its default.
    EXPECT_EQ(d.sample.soundBuffer()->channelCount(), d.type == StreamOutputType::microphone ? 1 : 2);
  }
  // Nothing more after the stop has completed.
  run.queue.sync([] {}).value();
  EXPECT_EQ(run.collector->delivered().size(), after);
}

TEST(ScreenCaptureSim, AScriptedStartFailureAndSecondStartsAreRefused) {
  ScreenCaptureSim capture;
  StreamScript script;
  script.startError = StreamError{StreamError::failedToStartMicrophone};
  capture.setStreamScript(script);
  Running failing;
  start(capture, failing);
  ASSERT_FALSE(failing.started);
  EXPECT_EQ(failing.started.error().code, StreamError::failedToStartMicrophone);

  // Reaches only streams made from here on; the failed one keeps the script it was made with.
  capture.setStreamScript({});
  Running running;
  start(capture, running);
  ASSERT_TRUE(running.started);
  auto again = core::runBlocking(running.stream->startCapture());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, StreamError::attemptToStartStreamState);
  // Refused on two counts: the stream has started, and the screen type is already taken.
  EXPECT_FALSE(running.stream->addStreamOutput(running.collector, StreamOutputType::screen, running.queue));
  // The stream whose start failed is listed too, so the running one is at index 1.
  ASSERT_EQ(capture.streams().size(), 2u);
  EXPECT_EQ(capture.streams()[1]->filter().includedDisplays().front().displayID, 7u);
}

TEST(ScreenCaptureSim, AFailureFromTheTestReachesTheDelegateOnce) {
  ScreenCaptureSim capture;
  Running run;
  start(capture, run);
  ASSERT_TRUE(run.started);
  // Seeing a frame first shows that the failure strikes a stream already delivering.
  ASSERT_TRUE(run.collector->next(FrameStatus::complete));
  auto stream = capture.streams().front();
  stream->failWith(StreamError{StreamError::userStopped});
  // Dropped, because the first call has cleared running_; only userStopped is expected below.
  stream->failWith(StreamError{StreamError::noCaptureSource});
  ASSERT_TRUE(run.collector->waitFor([](const auto&, const auto& stops) { return !stops.empty(); }));
  EXPECT_FALSE(stream->running());
  EXPECT_EQ(run.collector->stops(), std::vector<StreamError>{StreamError{StreamError::userStopped}});
}

TEST(ScreenCaptureSim, ContentAccessAndTheirFailuresAreScripted) {
  ScreenCaptureSim capture;
  // getpid() + 1 is just an id that differs from this process's; no such process need exist.
  RunningApplication own{getpid(), "self", "self"}, other{getpid() + 1, "other", "other"};
  ShareableContent content;
  content.displays = {Display{1, 1512, 982, {0, 0, 1512, 982}, 2}};
  content.applications = {own, other};
  // One window for each rule: 10 is kept, 11 is off screen, and 12 has a negative layer, so it
  // counts as desktop.
  content.windows = {Window{10, {0, 0, 100, 100}, "panel", own, 0, true, 2},
                     Window{11, {0, 0, 100, 100}, "hidden", other, 0, false, 2},
                     Window{12, {0, 0, 1512, 982}, "desktop", other, -2147483623, true, 2}};
  capture.setContent(content);
  auto listed = core::runBlocking(capture.shareableContent(true, true));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->windows.size(), 1u);
  EXPECT_EQ(listed->windows[0].windowID, 10u);
  auto own_ = core::runBlocking(capture.currentProcessShareableContent());
  ASSERT_TRUE(own_);
  EXPECT_EQ(own_->applications, std::vector<RunningApplication>{own});

  for (int code : {StreamError::noWindowList, StreamError::noDisplayList}) {
    // The content is still set, but the error takes precedence over it.
    capture.setContentError(StreamError{code});
    auto failed = core::runBlocking(capture.shareableContent(true, true));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, code);
  }

  capture.setAccess(false, true);
  EXPECT_FALSE(capture.preflightScreenCaptureAccess());
  // The request changes the stored state, so the preflight after it succeeds where the one before
  // it did not.
  EXPECT_TRUE(capture.requestScreenCaptureAccess());
  EXPECT_TRUE(capture.preflightScreenCaptureAccess());
  capture.setAccess(false, false);
  EXPECT_FALSE(capture.requestScreenCaptureAccess());
  // Only requests count; the two preflight calls do not.
  EXPECT_EQ(capture.accessRequests(), 2);
}

TEST(ContentSharingPickerSim, AnswersEachPresentationWithTheNextScriptedAnswer) {
  ContentSharingPickerSim picker;
  auto answers = std::make_shared<testdata::PickerAnswers>();
  // The picker gets a weak reference, so the local pointer must outlive the answers.
  picker.addObserver(answers);
  picker.present();  // not active: it cannot open
  picker.setActive(true);
  picker.script(someDisplay());
  picker.script(PickerCancel{});
  picker.present();
  // The first answer closed the picker inside present(), so this call opens it again without
  // waiting for the observer.
  picker.present();
  picker.present();  // nothing scripted: stays open until answered
  EXPECT_TRUE(picker.isOpen());
  EXPECT_TRUE(picker.answer(StreamError{StreamError::failedToStart}));
  EXPECT_FALSE(picker.answer(PickerCancel{}));
  // In order: the inactive presentation, the two scripted answers and the manual one. The refused
  // cancel leaves no entry.
  for (const char* expected : {"failed -3802", "display 7", "cancelled", "failed -3802"}) {
    EXPECT_EQ(answers->next(), expected);
  }
  // The presentation made while inactive is counted as well.
  EXPECT_EQ(picker.presentations(), 4);
}

}  // namespace
}  // namespace capture::sim
