/*
 * Runs X11ScreenCapture against an Xvfb server and small window processes, and judges what
 * arrives: listed geometry, pixels, frame statuses, stream errors and leftover resources. The
 * fixture holds the server, the capture made for its display, and a collector handed to each
 * stream both as its output and to hear of its stops. Samples reach the collector through queue_,
 * while the test thread waits on the collector for a status or a condition. Order matters: the
 * server comes first, then the windows, then the listing, since most filters are built from listed
 * displays and windows.
 */
#include <signal.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/serial_queue.h"
#include "core/task.h"
#include "platform/audio/sim/tone_audio_source.h"
#include "platform/capture/linux/x11_screen_capture.h"
#include "platform/capture/testdata/sample_collector.h"
#include "platform/x11/atoms.h"
#include "platform/x11/connection.h"
#include "testing/resource_counts.h"
#include "testing/test_window_process.h"
#include "testing/xvfb_server.h"

namespace capture::linux_capture {
namespace {

using testbed::TestWindowProcess;
using testbed::XvfbServer;
using testdata::SampleCollector;

// Puts a full alpha byte before 0xRRGGBB, so opaque(0xff0000) is 0xFFFF0000. Comparing a pixel
// with it checks the alpha byte along with the colour.
constexpr std::uint32_t opaque(std::uint32_t rgb) { return 0xFF000000u | rgb; }

// Streams and window processes are locals of a test, so they go before the fixture's members.
// Those go in reverse order of declaration, which ends capture_ before the server it draws from.
class X11CaptureTest : public ::testing::Test {
 protected:
  // Reads audio_ when it makes the capture, so a test that wants sound must set audio_ before this
  // call. A later call puts a new server and a new capture in place of the old ones.
  void startServer(testbed::XvfbOptions options = {}) {
    auto server = XvfbServer::start(options);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    capture_ = std::make_unique<X11ScreenCapture>(server_->display(), audio_);
  }
  // Needs a started server. A process that fails to start is recorded as a test failure and given
  // back as null; EXPECT is used because ASSERT cannot return from a function with a result.
  std::unique_ptr<TestWindowProcess> window(std::vector<std::string> arguments) {
    auto process = TestWindowProcess::start(server_->display(), std::move(arguments));
    EXPECT_TRUE(process) << process.error();
    return process ? std::move(*process) : nullptr;
  }
  // Reads the desktop anew on each call, so the result is a snapshot: windows opened or closed
  // afterwards are not in it. A failed listing is recorded and gives empty content.
  ShareableContent content() {
    auto listed = core::runBlocking(capture_->shareableContent(true, true));
    EXPECT_TRUE(listed);
    return listed ? *listed : ShareableContent{};
  }
  // Takes a fresh listing and returns a copy of the entry. The range-for binds to a member of the
  // temporary content, which keeps the whole temporary alive until the loop ends.
  Window windowFor(std::uint32_t id) {
    for (const Window& window : content().windows) {
      if (window.windowID == id) return window;
    }
    ADD_FAILURE() << "window " << id << " is not listed";
    return {};
  }
  // Starts a screen stream of `filter` into the collector.
  std::shared_ptr<Stream> start(const ContentFilter& filter, StreamConfiguration configuration,
                                core::Expected<void, StreamError>* result = nullptr) {
    auto stream = capture_->makeStream(filter, configuration, collector_);
    EXPECT_TRUE(stream->addStreamOutput(collector_, StreamOutputType::screen, queue_));
    auto started = core::runBlocking(stream->startCapture());
    // A caller that expects the start to fail passes `result` and judges the outcome itself;
    // otherwise a failed start is recorded here with its code.
    if (result) {
      *result = started;
    } else {
      EXPECT_TRUE(started) << started.error().code;
    }
    return stream;
  }
  // A configuration for 30 frames a second, the interval being 1/30 s. The cursor is off so that
  // the pointer cannot colour a pixel that a test compares.
  static StreamConfiguration sized(int width, int height) {
    StreamConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    configuration.minimumFrameInterval = {1, 30};
    configuration.showsCursor = false;
    return configuration;
  }

  // Null unless a test sets it; only the sound tests do.
  std::shared_ptr<audio::AudioSource> audio_;
  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<X11ScreenCapture> capture_;
  // Tests that run several streams put a new collector here before the next one, so that next()
  // cannot answer with a picture from the stream before.
  std::shared_ptr<SampleCollector> collector_ = std::make_shared<SampleCollector>();
  core::SerialQueue queue_{"test.capture.samples"};
};

TEST_F(X11CaptureTest, ListsDisplaysAndWindowsInPointsOfTheServersScale) {
  // 192 dpi is twice the usual 96, so the scale is 2: the 1280x720 monitor becomes 640x360 points,
  // and the window at 200x100+40+60 becomes a 100x50 frame at (20, 30). Without a dpi setting,
  // points equal pixels.
  for (auto [dpi, scale] : {std::pair<std::optional<int>, double>{std::nullopt, 1}, {192, 2}}) {
    SCOPED_TRACE(scale);
    startServer({.width = 1280, .height = 720, .dpi = dpi});
    auto app = window({"--title", "Notes", "--class", "notes", "--geometry", "200x100+40+60"});
    auto dock = window({"--title", "Panel", "--type", "dock", "--geometry", "1280x20+0+0"});
    ShareableContent listed = content();

    ASSERT_EQ(listed.displays.size(), 1u);
    EXPECT_EQ(listed.displays[0].width, 1280 / scale);
    EXPECT_EQ(listed.displays[0].height, 720 / scale);
    EXPECT_FLOAT_EQ(listed.displays[0].pointPixelScale, scale);
    ContentFilter display = ContentFilter::display(listed.displays[0], {}, {});
    EXPECT_EQ(display.contentRect().size, (geometry::Size{1280 / scale, 720 / scale}));
    EXPECT_FLOAT_EQ(display.pointPixelScale(), scale);

    Window notes = windowFor(app->window());
    ASSERT_TRUE(notes.title);
    EXPECT_EQ(*notes.title, "Notes");
    ASSERT_TRUE(notes.owningApplication);
    EXPECT_EQ(notes.owningApplication->processID, app->pid());
    // The application's name follows the window's class, "notes", not its title, "Notes".
    EXPECT_EQ(notes.owningApplication->applicationName, "notes");
    EXPECT_EQ(notes.windowLayer, 0);
    EXPECT_TRUE(notes.onScreen);
    EXPECT_EQ(notes.frame, (geometry::Rect{40 / scale, 60 / scale, 200 / scale, 100 / scale}));
    EXPECT_EQ(ContentFilter::desktopIndependentWindow(notes).contentRect().size,
              (geometry::Size{200 / scale, 100 / scale}));
    EXPECT_NE(windowFor(dock->window()).windowLayer, 0);
    // Front to back: the dock was mapped last.
    EXPECT_EQ(listed.windows.front().windowID, dock->window());
    EXPECT_TRUE(std::any_of(listed.applications.begin(), listed.applications.end(),
                            [&](const RunningApplication& a) { return a.processID == app->pid(); }));
    // The window processes end before their server. Left to the end of the loop body, they would
    // outlive it, as server_ is reset first.
    app.reset();
    dock.reset();
    server_.reset();
  }
}

// The test plays the window manager itself: it writes the client list on the root window and
// expects the listing to switch from the mapped windows to that list.
TEST_F(X11CaptureTest, AWindowManagersClientListDecidesWhichWindowsAreListed) {
  startServer();
  auto managed = window({"--title", "Managed"});
  auto stray = window({"--title", "Stray", "--override-redirect"});
  EXPECT_EQ(windowFor(stray->window()).windowLayer, 101) << "without a window manager every mapped child is listed";
  auto connection = x11::Connection::open(server_->display());
  ASSERT_TRUE(connection);
  x11::AtomCache atoms(**connection);
  std::uint32_t clients[] = {managed->window()};
  // One 32-bit window id replaces the property's whole value, so the managed window is the only
  // client named.
  xcb_change_property((*connection)->get(), XCB_PROP_MODE_REPLACE, (*connection)->root(),
                      atoms.get("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, 1, clients);
  // A round trip: the server handles one connection's requests in order, so once this reply is
  // here the property is set. Without it the capture, on a connection of its own, could read the
  // root before the change. The reply is heap memory that the caller frees.
  free(xcb_get_input_focus_reply((*connection)->get(), xcb_get_input_focus((*connection)->get()), nullptr));
  ShareableContent listed = content();
  // The stray window is still mapped, yet it is gone from the listing because the client list does
  // not name it.
  ASSERT_EQ(listed.windows.size(), 1u);
  EXPECT_EQ(listed.windows[0].windowID, managed->window());
}

TEST_F(X11CaptureTest, WithoutAServerTheDisplayListCannotBeRead) {
  // Making the capture does not report the absent server; the failure comes out of the listing, as
  // an error value.
  X11ScreenCapture nowhere(std::string(":65001"));
  auto listed = core::runBlocking(nowhere.shareableContent(true, true));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code, StreamError::noDisplayList);
}

TEST_F(X11CaptureTest, AWindowIsCapturedFromItsOwnContentsWhileCoveredOpaqueAndAtTheConfiguredSize) {
  startServer();
  auto red = window({"--color", "ff0000", "--geometry", "200x100+0+0"});
  // Started second, at the same corner and larger, the green window hides the red one completely.
  // Pixels taken from the screen instead of the window would be green.
  auto cover = window({"--color", "00ff00", "--geometry", "300x300+0+0"});
  auto stream = start(ContentFilter::desktopIndependentWindow(windowFor(red->window())), sized(100, 50));
  auto frame = collector_->next(FrameStatus::complete);
  ASSERT_TRUE(frame);
  const image::PixelBuffer& picture = *frame->imageBuffer();
  EXPECT_EQ(picture.width(), 100);
  EXPECT_EQ(picture.height(), 50);
  EXPECT_TRUE(picture.opaque());
  // 200x100 scaled to 100x50 keeps its proportions, so there are no black bars and even the corner
  // pixels (0, 0) and (99, 49) must be red.
  for (auto [x, y] : {std::pair{0, 0}, {50, 25}, {99, 49}}) EXPECT_EQ(picture.pixel(x, y), opaque(0xff0000)) << x << "," << y;
  EXPECT_TRUE(core::runBlocking(stream->stopCapture()));
}

TEST_F(X11CaptureTest, ADisplayThatExcludesAnApplicationLeavesItsWindowsOut) {
  startServer({.width = 640, .height = 480});
  auto kept = window({"--color", "0000ff", "--geometry", "100x100+300+300"});
  // Covers 50 to 249 both ways, so (150, 150) is its centre. The other window covers 300 to 399
  // with its centre at (350, 350), and (10, 10) lies on the bare black root.
  auto left = window({"--color", "ff0000", "--geometry", "200x200+50+50"});
  ShareableContent listed = content();
  Window leftWindow = windowFor(left->window());
  ASSERT_TRUE(leftWindow.owningApplication);

  struct Case {
    const char* name;
    std::vector<RunningApplication> excluded;
    std::uint32_t where;  // the colour at the excluded window's centre
  };
  // The same three points are read in both cases and only the first may change: excluding the
  // application turns it from red to the black behind the window, while the other window stays
  // blue.
  for (const Case& c : {Case{"nothing excluded", {}, 0xff0000}, Case{"excluded", {*leftWindow.owningApplication}, 0x000000}}) {
    SCOPED_TRACE(c.name);
    collector_ = std::make_shared<SampleCollector>();
    auto stream = start(ContentFilter::display(listed.displays[0], c.excluded, {}), sized(640, 480));
    auto frame = collector_->next(FrameStatus::complete);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->imageBuffer()->pixel(150, 150), opaque(c.where));
    EXPECT_EQ(frame->imageBuffer()->pixel(350, 350), opaque(0x0000ff));
    EXPECT_EQ(frame->imageBuffer()->pixel(10, 10), opaque(0x000000));
    EXPECT_TRUE(core::runBlocking(stream->stopCapture()));
  }
}

TEST_F(X11CaptureTest, ADisplayComposedWithoutAnApplicationStillSeesTheOthersChange) {
  startServer({.width = 320, .height = 240});
  auto left = window({"--color", "ff0000", "--geometry", "100x100+200+100"});
  auto painted = window({"--color", "204060", "--geometry", "100x100+0+0"});
  Window leftWindow = windowFor(left->window());
  auto stream = start(ContentFilter::display(content().displays[0], {*leftWindow.owningApplication}, {}), sized(320, 240));
  ASSERT_TRUE(collector_->next(FrameStatus::complete));
  // An idle frame shows that the picture has settled, so a complete frame after the mark comes
  // from the paint below.
  ASSERT_TRUE(collector_->next(FrameStatus::idle));
  // Marked before the command is sent, so that a frame delivered while the command is still being
  // answered is not passed over.
  std::size_t from = collector_->mark();
  ASSERT_EQ(painted->command("color ffffff"), "painted");
  std::optional<StreamSample> changed;
  // Allows two complete frames, since the first may have been grabbed before the paint reached the
  // screen.
  for (int i = 0; i < 2 && (!changed || changed->imageBuffer()->pixel(50, 50) != opaque(0xffffff)); ++i) {
    changed = collector_->next(FrameStatus::complete, from);
    ASSERT_TRUE(changed);
  }
  EXPECT_EQ(changed->imageBuffer()->pixel(50, 50), opaque(0xffffff));
  // The excluded window covers x 200 to 299 and y 100 to 199. Its centre must still be black after
  // another window's change has caused a new picture.
  EXPECT_EQ(changed->imageBuffer()->pixel(250, 150), opaque(0x000000));
}

TEST_F(X11CaptureTest, AnUnchangedScreenGivesIdleFramesUntilSomethingIsPainted) {
  startServer({.width = 320, .height = 240});
  auto painted = window({"--color", "204060", "--geometry", "100x100+0+0"});
  auto stream = start(ContentFilter::display(content().displays[0], {}, {}), sized(320, 240));
  ASSERT_TRUE(collector_->next(FrameStatus::complete));
  // Several idle frames in a row, none of them with a picture.
  ASSERT_TRUE(collector_->waitFor([](const auto& all, const auto&) {
    int idle = 0;
    for (const auto& d : all) idle += d.sample.frameStatus() == FrameStatus::idle;
    return idle >= 5;
  }));
  for (const auto& d : collector_->delivered()) {
    if (d.sample.frameStatus() == FrameStatus::idle) {
      // An idle sample carries no picture, so a consumer has to look at the status before it uses
      // the image buffer.
      EXPECT_EQ(d.sample.imageBuffer(), nullptr);
    }
  }
  std::size_t from = collector_->mark();
  ASSERT_EQ(painted->command("color ffffff"), "painted");
  auto changed = collector_->next(FrameStatus::complete, from);
  ASSERT_TRUE(changed);
  // The picture may predate the paint by a frame; the paint shows at the latest in the next.
  if (changed->imageBuffer()->pixel(50, 50) != opaque(0xffffff)) changed = collector_->next(FrameStatus::complete, from);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->imageBuffer()->pixel(50, 50), opaque(0xffffff));
}

TEST_F(X11CaptureTest, AChangeOnAQuietScreenIsGrabbedAtOnceNotAtTheNextFrameOfTheSchedule) {
  startServer({.width = 320, .height = 240});
  auto painted = window({"--color", "204060", "--geometry", "100x100+0+0"});
  // Long frames, so that waiting for the schedule is told apart from a grab on
  // the change by a second, not by the machine's timing.
  constexpr std::int64_t intervalNs = 2'000'000'000;
  StreamConfiguration configuration = sized(320, 240);
  // Two seconds to a frame, the same length as intervalNs; the two must be changed together.
  configuration.minimumFrameInterval = {2, 1};
  auto stream = start(ContentFilter::display(content().displays[0], {}, {}), configuration);
  ASSERT_TRUE(collector_->next(FrameStatus::complete));
  // The idle frame a whole interval later: the next one is due an interval on.
  ASSERT_TRUE(collector_->next(FrameStatus::idle));
  std::size_t from = collector_->mark();
  // Taken before the command goes out, so the measured delay includes the time the window takes to
  // paint.
  const std::int64_t paintedAt = core::hostTimeNanoseconds();
  ASSERT_EQ(painted->command("color ffffff"), "painted");
  auto changed = collector_->next(FrameStatus::complete, from);
  ASSERT_TRUE(changed);
  // There is no second try here: the first complete frame after the mark must already show the
  // paint.
  EXPECT_EQ(changed->imageBuffer()->pixel(50, 50), opaque(0xffffff));
  // The limit is one second. The paint follows soon after an idle frame, so a grab that waited for
  // the schedule would come almost two seconds later and fail, while a grab on the change stays
  // far below the limit.
  EXPECT_LT(changed->presentationTimeNanoseconds() - paintedAt, intervalNs / 2);
}

TEST_F(X11CaptureTest, AFlashOfTheTestWindowShowsInTheNextFramesNotBeforeIt) {
  startServer({.width = 320, .height = 240});
  auto flashing = window({"--color", "ff0000", "--geometry", "320x240+0+0", "--flash-ms", "2000"});
  auto stream = start(ContentFilter::display(content().displays[0], {}, {}), sized(320, 240));
  ASSERT_TRUE(collector_->next(FrameStatus::complete));
  std::size_t from = collector_->mark();
  std::string flashed = flashing->command("flash");
  // rfind with position 0 only tests whether the answer starts with the word, so any other answer
  // fails here and is printed before a number is read from it.
  ASSERT_EQ(flashed.rfind("flashed ", 0), 0u) << flashed;
  // Skips the eight characters of "flashed " and reads the time behind them, in nanoseconds on the
  // clock the samples are stamped with.
  const std::int64_t flashedAt = std::stoll(flashed.substr(8));
  std::optional<StreamSample> white;
  // The first frames after the mark may still be red, so up to three complete ones are looked at.
  for (int i = 0; i < 3 && !white; ++i) {
    auto frame = collector_->next(FrameStatus::complete, from);
    ASSERT_TRUE(frame);
    if (frame->imageBuffer()->pixel(160, 120) == opaque(0xffffff)) white = frame;
  }
  ASSERT_TRUE(white);
  // The white frame may be stamped up to one frame interval, 33,333,333 ns, before the flash. Any
  // earlier, and its time would not belong to the picture it carries.
  EXPECT_GE(white->presentationTimeNanoseconds(), flashedAt - 1'000'000'000 / 30);
}

TEST_F(X11CaptureTest, TheCursorIsDrawnOnlyWhenAsked) {
  startServer({.width = 320, .height = 240});
  {
    auto connection = x11::Connection::open(server_->display());
    ASSERT_TRUE(connection);
    // Moves the pointer to (100, 100) of the root window, so the test knows where a drawn cursor
    // must appear.
    xcb_warp_pointer((*connection)->get(), XCB_NONE, (*connection)->root(), 0, 0, 0, 0, 100, 100);
    xcb_flush((*connection)->get());
    // Waits for the server's reply, which proves that the move before it has been carried out by
    // the time the streams start.
    free(xcb_get_input_focus_reply((*connection)->get(), xcb_get_input_focus((*connection)->get()), nullptr));
  }
  Display display = content().displays[0];
  // Counts pixels that are not black in the 32x32 square from 84 to 115 around the pointer. No
  // window is open, so whatever is lit there belongs to the cursor.
  auto nonBlackAroundPointer = [](const image::PixelBuffer& picture) {
    int lit = 0;
    for (int y = 84; y < 116; ++y)
      for (int x = 84; x < 116; ++x) lit += picture.pixel(x, y) != opaque(0);
    return lit;
  };
  for (bool shows : {false, true}) {
    SCOPED_TRACE(shows);
    collector_ = std::make_shared<SampleCollector>();
    StreamConfiguration configuration = sized(320, 240);
    configuration.showsCursor = shows;
    auto stream = start(ContentFilter::display(display, {}, {}), configuration);
    auto frame = collector_->next(FrameStatus::complete);
    ASSERT_TRUE(frame);
    if (shows) {
      // Any lit pixel will do, which keeps the test free of the cursor theme's shape and size.
      EXPECT_GT(nonBlackAroundPointer(*frame->imageBuffer()), 0);
    } else {
      EXPECT_EQ(nonBlackAroundPointer(*frame->imageBuffer()), 0);
    }
    EXPECT_TRUE(core::runBlocking(stream->stopCapture()));
  }
}

TEST_F(X11CaptureTest, AClosedWindowOrAServerThatEndsStopsTheStreamWithoutASource) {
  startServer();
  auto closing = window({"--geometry", "100x100+0+0"});
  auto stream = start(ContentFilter::desktopIndependentWindow(windowFor(closing->window())), sized(100, 100));
  ASSERT_TRUE(collector_->next(FrameStatus::complete));
  closing->end();
  ASSERT_TRUE(collector_->waitFor([](const auto&, const auto& stops) { return !stops.empty(); }));
  // The whole list is compared, so the stop must have been told exactly once and with this code.
  EXPECT_EQ(collector_->stops(), std::vector<StreamError>{StreamError{StreamError::noCaptureSource}});
  // The stream has already stopped by itself, so asking it to stop now gives an error.
  EXPECT_FALSE(core::runBlocking(stream->stopCapture()));

  // The second half repeats this for a display whose server ends. The new collector starts with no
  // stops, so the one from the closed window cannot satisfy the wait.
  collector_ = std::make_shared<SampleCollector>();
  stream = start(ContentFilter::display(content().displays[0], {}, {}), sized(64, 36));
  ASSERT_TRUE(collector_->next(FrameStatus::complete));
  server_.reset();
  ASSERT_TRUE(collector_->waitFor([](const auto&, const auto& stops) { return !stops.empty(); }));
  EXPECT_EQ(collector_->stops(), std::vector<StreamError>{StreamError{StreamError::noCaptureSource}});
}

TEST_F(X11CaptureTest, AServerThatStopsAnsweringDoesNotHangTheStop) {
  startServer({.width = 320, .height = 240});
  // An animated window keeps the screen changing, so the stream has pictures to grab when the
  // server freezes.
  auto painter = window({"--animate", "--geometry", "100x100+0+0"});
  auto stream = start(ContentFilter::display(content().displays[0], {}, {}), sized(160, 120));
  ASSERT_TRUE(collector_->next(FrameStatus::complete));
  // A stopped process keeps its sockets open but answers nothing. Unlike a server that ends, it
  // gives the stream no connection error to notice, only silence.
  ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
  EXPECT_TRUE(core::runBlocking(stream->stopCapture()));
  // The stream is also destroyed while the server is frozen, so neither the stop nor the
  // destructor may wait for a reply.
  stream.reset();
  // Lets the server run again before the window process and the fixture are torn down.
  kill(server_->pid(), SIGCONT);
}

TEST_F(X11CaptureTest, ASourceThatIsNotThereFailsTheStart) {
  startServer();
  Display display = content().displays[0];
  Display elsewhere = display;
  // A copy of the real display in which only the id differs, so the id alone must make the start
  // fail.
  elsewhere.displayID += 1000;
  Window missing;
  missing.windowID = 0x7fffff;
  // Gives the missing window a size, so the filter is well formed and the failure comes from the
  // window's absence.
  missing.frame = {0, 0, 10, 10};
  struct Case {
    const char* name;
    ContentFilter filter;
    StreamConfiguration configuration;
    int code;
  };
  // A display stream takes one display, so naming two fails like an absent one, even when both are
  // the same. A zero width is the configuration's fault and has a code of its own.
  const Case cases[] = {
      {"unknown display", ContentFilter::display(elsewhere, {}, {}), sized(64, 64), StreamError::noCaptureSource},
      {"closed window", ContentFilter::desktopIndependentWindow(missing), sized(64, 64), StreamError::noCaptureSource},
      {"two displays", ContentFilter(ContentStyle::display, {display, display}, {}, {}, {}), sized(64, 64),
       StreamError::noCaptureSource},
      {"no size", ContentFilter::display(display, {}, {}), sized(0, 64), StreamError::invalidParameter},
  };
  for (const Case& c : cases) {
    core::Expected<void, StreamError> started;
    auto stream = start(c.filter, c.configuration, &started);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error().code, c.code) << c.name;
  }
}

TEST_F(X11CaptureTest, SoundStartsOnlyWhenAskedAndAMicrophoneThatFailsFailsTheStart) {
  audio::sim::ToneScript broken;
  broken.startError = audio::AudioError{audio::AudioError::Kind::inputUnavailable, "no source"};
  // The first script is the system's sound and the second the microphone, so only the microphone
  // fails to start.
  audio_ = std::make_shared<audio::sim::ToneAudioSource>(audio::sim::ToneScript{}, broken);
  startServer({.width = 320, .height = 240});
  Display display = content().displays[0];

  StreamConfiguration configuration = sized(64, 48);
  configuration.capturesAudio = true;
  auto stream = capture_->makeStream(ContentFilter::display(display, {}, {}), configuration, collector_);
  ASSERT_TRUE(stream->addStreamOutput(collector_, StreamOutputType::screen, queue_));
  ASSERT_TRUE(stream->addStreamOutput(collector_, StreamOutputType::audio, queue_));
  // The output is attached although the configuration does not ask for a microphone. If the output
  // alone started it, the broken source would fail the start below.
  ASSERT_TRUE(stream->addStreamOutput(collector_, StreamOutputType::microphone, queue_));
  ASSERT_TRUE(core::runBlocking(stream->startCapture()));
  ASSERT_TRUE(collector_->waitFor([](const auto& all, const auto&) {
    return std::any_of(all.begin(), all.end(), [](const auto& d) { return d.type == StreamOutputType::audio; });
  }));
  ASSERT_TRUE(core::runBlocking(stream->stopCapture()));
  for (const auto& d : collector_->delivered()) {
    ASSERT_NE(d.type, StreamOutputType::microphone);
    if (d.type == StreamOutputType::audio) {
      EXPECT_EQ(d.sample.soundBuffer()->channelCount(), 2);
    }
  }

  // Now the microphone is asked for, and its failure fails the whole start although the system's
  // sound works.
  configuration.captureMicrophone = true;
  stream = capture_->makeStream(ContentFilter::display(display, {}, {}), configuration, collector_);
  ASSERT_TRUE(stream->addStreamOutput(collector_, StreamOutputType::audio, queue_));
  ASSERT_TRUE(stream->addStreamOutput(collector_, StreamOutputType::microphone, queue_));
  auto started = core::runBlocking(stream->startCapture());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, StreamError::failedToStartMicrophone);
}

TEST_F(X11CaptureTest, ASoundServerThatGoesAwayStopsTheStream) {
  audio::sim::ToneScript ending;
  // The system's sound ends after three buffers. The screen is still there, so the stop can only
  // come from the sound, and it carries a different code from a lost window or display.
  ending.buffersBeforeEnd = 3;
  audio_ = std::make_shared<audio::sim::ToneAudioSource>(ending, audio::sim::ToneScript{});
  startServer({.width = 320, .height = 240});
  StreamConfiguration configuration = sized(64, 48);
  configuration.capturesAudio = true;
  auto stream = capture_->makeStream(ContentFilter::display(content().displays[0], {}, {}), configuration, collector_);
  ASSERT_TRUE(stream->addStreamOutput(collector_, StreamOutputType::screen, queue_));
  ASSERT_TRUE(stream->addStreamOutput(collector_, StreamOutputType::audio, queue_));
  ASSERT_TRUE(core::runBlocking(stream->startCapture()));
  ASSERT_TRUE(collector_->waitFor([](const auto&, const auto& stops) { return !stops.empty(); }));
  EXPECT_EQ(collector_->stops(), std::vector<StreamError>{StreamError{StreamError::systemStoppedStream}});
}

// The counts are taken as the object is made: Resources() is the state at that moment, and a kept
// object is a snapshot to compare with later.
struct Resources {
  int threads = testbed::threadCount();
  int descriptors = testbed::descriptorCount();
  int segments = testbed::sharedMemorySegmentCount();
  friend bool operator==(const Resources&, const Resources&) = default;
};

TEST_F(X11CaptureTest, NothingIsLeftBehindAfterAStop) {
  startServer({.width = 320, .height = 240});
  auto painted = window({"--animate", "--geometry", "100x100+0+0"});
  Window shown = windowFor(painted->window());
  Display display = content().displays[0];
  // The collector's queue thread is already running; counted before, it is not new.
  queue_.sync([] {}).value();
  const Resources before;
  // Three kinds of source: a whole display, a single window, and a display composed without an
  // application. Each is held against the same first count, so a leak shows in the pass that
  // caused it.
  for (const ContentFilter& filter : {ContentFilter::display(display, {}, {}), ContentFilter::desktopIndependentWindow(shown),
                                      ContentFilter::display(display, {*shown.owningApplication}, {})}) {
    auto stream = start(filter, sized(160, 120));
    // Waits for a picture, so that the stop has a stream in full work to clean up.
    ASSERT_TRUE(collector_->next(FrameStatus::complete));
    // Shows that the count does see a running stream; otherwise the equality below could hold
    // without proving anything.
    EXPECT_GT(Resources().threads, before.threads);
    ASSERT_TRUE(core::runBlocking(stream->stopCapture()));
    // Released before counting, so that the stream object itself holds nothing that would be
    // counted.
    stream.reset();
    EXPECT_EQ(Resources(), before);
  }
}

}  // namespace
}  // namespace capture::linux_capture
