// The capture panel in process, on Qt's offscreen platform with the simulated
// screen capture, picker, cameras and desktop session, driven by Qt Test's
// mouse and key events.
#include "recorder/app/capture_panel.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "core/monotonic_clock.h"
#include "core/sim/virtual_clock.h"
#include "platform/camera/sim/sim_camera_system.h"
#include "platform/capture/sim/content_sharing_picker_sim.h"
#include "platform/capture/sim/screen_capture_sim.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/sim/sim_desktop_session.h"
#include "platform/volume/sim/scripted_capacity.h"
#include "recorder/app/panel_window.h"
#include "recorder/app/widgets/brand_mark.h"
#include "recorder/app/widgets/framing_view.h"
#include "recorder/app/widgets/pill_toggle.h"
#include "recorder/app/widgets/primary_button.h"
#include "recorder/app/widgets/status_box.h"

// The cases name only the launch options they change; the rest keep their
// defaults, which GCC would otherwise warn about for designated initialisers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace recorder {
namespace {

using camera::AuthorizationStatus;
using camera::sim::ScriptedAuthorization;

// Upper bound for a single wait in until(). A wait ends as soon as its condition holds, so the
// long limit costs time only when a case fails.
constexpr int deadlineMilliseconds = 30000;

// The identifier is derived from the pid, so 700 gives "org.example.700" and two applications
// share one only if they share a pid.
capture::RunningApplication application(pid_t pid, std::string name) {
  return {pid, std::move(name), "org.example." + std::to_string(pid)};
}

// Owner 0 leaves owningApplication unset, which is how a window without an application is made.
// Any other owner is named "Editor" whatever its pid, so window 11 titled "Notes" is listed as
// "Editor — Notes".
capture::Window window(std::uint32_t id, std::optional<std::string> title, pid_t owner,
                       int layer = 0, bool onScreen = true) {
  capture::Window w;
  w.windowID = id;
  w.frame = geometry::Rect(0, 0, 640, 400);
  w.title = std::move(title);
  if (owner) w.owningApplication = application(owner, "Editor");
  w.windowLayer = layer;
  w.onScreen = onScreen;
  return w;
}

// Size and frame agree and each frame starts at the origin, so two displays made here overlap. The
// cases tell them apart by ID and size, not by position.
capture::Display display(std::uint32_t id, int width, int height) {
  capture::Display d;
  d.displayID = id;
  d.width = width;
  d.height = height;
  d.frame = geometry::Rect(0, 0, width, height);
  return d;
}

// Camera or microphone access whose prompt stays open until the test answers.
class PendingAuthorization final : public camera::Authorization {
 public:
  AuthorizationStatus authorizationStatus(camera::MediaKind) override { return status_; }
  // Once an answer is known the callback runs at once, inside this call. Before that it is only
  // stored, which holds the caller in its waiting state until answer() is called.
  void requestAccess(camera::MediaKind, std::function<void(bool)> done) override {
    if (status_ != AuthorizationStatus::notDetermined) {
      done(status_ == AuthorizationStatus::authorized);
      return;
    }
    // One callback is kept: a second request before the answer replaces the first, whose caller
    // would then never be told.
    pending_ = std::move(done);
  }
  bool prompting() const { return static_cast<bool>(pending_); }
  // Needs an open prompt, since calling an empty std::function throws. The status is set before
  // the callback runs, so code resumed by it already reads the final answer, and the exchange
  // empties pending_ first, so prompting() is false by then.
  void answer(bool granted) {
    status_ = granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
    std::exchange(pending_, nullptr)(granted);
  }

 private:
  AuthorizationStatus status_ = AuthorizationStatus::notDetermined;
  std::function<void(bool)> pending_;
};

// The defaults describe a launch where one synthetic camera exists and the screen may be captured.
// A case that writes `.cameras = {}` replaces the default list with an empty one and so has no
// camera at all.
struct Launch {
  bool tr = false;
  std::optional<VideoFormat> format;
  bool screenAccess = true;
  ScriptedAuthorization video;
  ScriptedAuthorization audio;
  std::vector<camera::sim::SyntheticCamera> cameras{camera::sim::SyntheticCamera{}};
  std::shared_ptr<camera::Authorization> authorization;  // replaces video and audio
};

// The panel keeps references to the simulated platforms, the clocks and the executor held here, so
// each of them must outlive it. A test may launch several times: the panel and the camera system
// are then made anew, while the screens, the picker, the desk and the clocks carry their state and
// counters over.
class PanelTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in the array with a unique suffix, so it needs a writable
  // array and not a string literal. The content is set here, before any launch, because the panel
  // starts its listing when it launches.
  PanelTest() {
    char folder[] = "/tmp/panel_test.XXXXXX";
    folder_ = mkdtemp(folder);
    content_.applications = {application(getpid(), "screenreel"), application(700, "Editor")};
    content_.windows = {window(11, "Notes", 700), window(12, "Draft", 700)};
    content_.displays = {display(1, 1920, 1080)};
    screens_.setContent(content_);
  }
  // The panel goes first: a recording it still runs writes into the folder that is removed next.
  ~PanelTest() override {
    release();
    std::filesystem::remove_all(folder_);
  }

  // Drops the panel and runs the event loop until its last step has ended
  // and it is destroyed, which stops what it still ran: only then may the
  // main thread's executor and the platforms go.
  void release() {
    // Every running step holds the panel strongly, so resetting panel_ alone may not destroy it.
    // The weak pointer shows when the last holder has let go. With no panel yet, as on the first
    // launch, it is expired from the start and the wait ends at once.
    std::weak_ptr<CapturePanel> gone = panel_;
    panel_.reset();
    EXPECT_TRUE(until([&] { return gone.expired(); })) << "a step of the panel never ended";
  }

  void launch(Launch options = {}) {
    // The previous panel must be gone before cameras_ is replaced below, because it holds a
    // reference to the camera system that the assignment destroys.
    release();
    screens_.setAccess(options.screenAccess, true);
    if (options.authorization) {
      // A given authorization object answers for both camera and microphone, so options.video and
      // options.audio have no effect on this path.
      cameras_ = std::make_unique<camera::sim::SimCameraSystem>(options.cameras, options.authorization);
    } else {
      cameras_ = std::make_unique<camera::sim::SimCameraSystem>(
          camera::sim::CameraScript{options.cameras, options.video, options.audio});
    }
    // All devices are simulated except waits_, which is a real clock, and main_, which runs on the
    // test's own event loop. The output path is the same at every launch of a test.
    panel_ = CapturePanel::make(
        PanelDevices{screens_, picker_, *cameras_, volume_, waits_, uptime_, desk_, main_},
        output(), options.tr, CameraShape::circle, CameraPlacement{}, options.format);
    // make() only builds the panel; this call shows the window and starts the listing. The short
    // wait that follows does not promise that the listing has arrived, so tests that need listed
    // sources wait for the menu to fill.
    panel_->applicationDidFinishLaunching();
    settle();
  }

  std::string output() const { return (folder_ / "walkthrough.mp4").string(); }

  // Runs the event loop until `done` holds; false after a generous deadline.
  bool until(const std::function<bool()>& done) { return QTest::qWaitFor(done, deadlineMilliseconds); }
  // Lets every queued step of the panel run.
  void settle() { QTest::qWait(30); }

  // Sends a real mouse event instead of calling the button's click(), so a disabled button ignores
  // it just as it would ignore a user.
  void click(QAbstractButton& button) { QTest::mouseClick(&button, Qt::LeftButton); }

  // Chooses item `index` of `menu` in its open list, as a user would.
  void choose(QComboBox& menu, int index) {
    // Catches the -1 that itemNamed() gives for a title that is not listed. A fatal assertion
    // leaves only this helper; the calling test goes on after it.
    ASSERT_GE(index, 0);
    menu.showPopup();
    QAbstractItemView* list = menu.view();
    // This only highlights the row; the Return key below commits it. Setting the index on the
    // combo box itself would not emit activated(), the signal Qt reserves for a choice made by the
    // user.
    list->setCurrentIndex(menu.model()->index(index, 0));
    QTest::keyClick(list, Qt::Key_Return);
  }
  // findText matches the whole title, case included, and gives the first match or -1.
  int itemNamed(const QComboBox& menu, const QString& title) { return menu.findText(title); }

  // Waits for the listing to fill the menu first.
  void chooseWindow(const QString& title = "Editor — Notes") {
    // The listing arrives asynchronously, so the title may be missing right after launch. Waiting
    // for this very title also covers a menu that is filled but does not list the window.
    ASSERT_TRUE(until([&] { return itemNamed(panel_->sources(), title) >= 0; }));
    choose(panel_->sources(), itemNamed(panel_->sources(), title));
  }

  // Separators take a place in the list and read as empty strings, so an expected list has ""
  // where a separator stands.
  QStringList sourceTitles() const {
    QStringList titles;
    for (int i = 0; i < panel_->sources().count(); ++i) titles << panel_->sources().itemText(i);
    return titles;
  }

  // The panel's screen streams that still run.
  int runningStreams() const {
    // streams() keeps ended streams too, so each one's running flag is added as 0 or 1. The count
    // covers preview and recorder alike: a result of 1 during a recording means the preview has
    // stopped.
    int running = 0;
    for (const auto& stream : screens_.streams()) running += stream->running();
    return running;
  }

  // Brings the panel to a running recording of the "Notes" window. It waits for the preview before
  // pressing, so the start always has a live preview to take down;
  // QuickStartStopsThePendingPreviewBeforeRecording covers a press before that.
  void record() {
    chooseWindow();
    ASSERT_TRUE(until([&] { return panel_->hasLive(); }));
    click(panel_->action());
    ASSERT_TRUE(until([&] { return panel_->started(); })) << panel_->status().text().toStdString();
    // A recording with no frame written cannot be saved: let a few arrive.
    auto stream = screens_.streams().back();
    // The newest stream is the recorder's, because the preview's was opened earlier. Its count is
    // read only once started() holds.
    ASSERT_TRUE(until([&] { return stream->framesDelivered() >= 10; }));
  }

  std::filesystem::path folder_;
  capture::ShareableContent content_;
  capture::sim::ScreenCaptureSim screens_;
  capture::sim::ContentSharingPickerSim picker_;
  // Replaced by every launch(), and only after the old panel is gone.
  std::unique_ptr<camera::sim::SimCameraSystem> cameras_;
  volume::sim::ScriptedCapacity volume_;
  // Real time, because the recorder's waits for a first picture must pass by themselves.
  core::MonotonicClock waits_;
  // Moves only when a test advances it, so a recording of 75 minutes can be shown without waiting
  // for it.
  core::sim::VirtualClock uptime_;
  ui::sim::SimDesktopSession desk_;
  ui::MainThread main_;
  // Declared last, so it would be destroyed before the members it refers to. The destructor
  // releases it earlier still, while the event loop can run its remaining steps.
  std::shared_ptr<CapturePanel> panel_;
};

// ---- format selection ---------------------------------------------------

struct FormatCase {
  const char* name;
  std::optional<VideoFormat> format;
  const char* selected;
  int height;
  bool fieldsShown;
  // Texts expected in the two entry fields. They hold "4" and "5" until an own format is given,
  // even while the fields are hidden.
  const char* width;
  const char* heightText;
};

// The expected heights follow width × 5 < height × 6 for a tall picture of 344. 9:16 gives 45 < 96
// and is tall; 6:5 gives 30 < 30, which fails, so it stays at 257. Presets are matched by their
// numbers and not by their ratio, so 32:18 counts as an own format although it equals 16:9.
TEST_F(PanelTest, StartingFormatSelectsItsItemAndPictureHeight) {
  const FormatCase cases[] = {
      {"none", std::nullopt, "Same as the screen", 257, false, "4", "5"},
      {"tall preset", VideoFormat::make(9, 16), "Tall 9:16 (TikTok, Reels, Shorts)", 344, false, "4", "5"},
      {"own 4:3", VideoFormat::make(4, 3), "Your own…", 257, true, "4", "3"},
      {"own 6:5 is not tall", VideoFormat::make(6, 5), "Your own…", 257, true, "6", "5"},
      {"equal ratio is not the preset", VideoFormat::make(32, 18), "Your own…", 257, true, "32", "18"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    launch({.format = c.format});
    EXPECT_EQ(panel_->formatPicker().currentText(), QString::fromUtf8(c.selected));
    EXPECT_EQ(panel_->format(), c.format);
    EXPECT_EQ(panel_->pictureHeight(), c.height);
    EXPECT_EQ(panel_->picture().height(), c.height);
    EXPECT_EQ(panel_->formatFields().isVisible(), c.fieldsShown);
    EXPECT_FALSE(panel_->formatNoteLine().isVisible());
    EXPECT_EQ(panel_->formatWidth().text(), c.width);
    EXPECT_EQ(panel_->formatHeight().text(), c.heightText);
  }
}

// The rows fix the limits of an entry: no zero, no leading zero, no empty field and no side more
// than three times the other. 30:10 and 10:30 lie exactly on that limit and pass, while 31:10 lies
// just past it.
TEST_F(PanelTest, OwnFormatEntriesAreCheckedAsTyped) {
  struct Case {
    const char* width;
    const char* height;
    bool valid;
  } cases[] = {
      {"0", "5", false},  {"016", "5", false}, {"123456", "5", false}, {"", "5", false},
      {"31", "10", false}, {"30", "10", true},  {"10", "30", true},
  };
  launch({.format = VideoFormat::make(16, 9)});
  // Item 4 is "Your own…", the choice that shows the entry fields.
  choose(panel_->formatPicker(), 4);
  EXPECT_TRUE(panel_->formatFields().isVisible());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.width) + ":" + c.height);
    // The format keeps the last usable value that the typing went through.
    std::optional<VideoFormat> lastUsable = panel_->format();
    // The fields are typed one after the other, so the panel passes through pairs that are not the
    // row's own. For 31:10, typed after an empty width and a height of 5, the first key gives 3:5,
    // which is usable. The second gives 31:5, which is not, and nothing typed later is usable
    // either, so the format must still be 3:5 at the end of the row.
    for (auto [field, text] : {std::pair{&panel_->formatWidth(), c.width}, {&panel_->formatHeight(), c.height}}) {
      field->setFocus();
      field->selectAll();
      // With the whole text selected, one Backspace empties the field. It is then unusable for a
      // moment, which must not disturb the format already held.
      QTest::keyClick(field, Qt::Key_Backspace);
      if (panel_->formatReady()) lastUsable = panel_->format();
      for (const char* key = text; *key; ++key) {
        QTest::keyClick(field, *key);
        if (panel_->formatReady()) lastUsable = panel_->format();
      }
    }
    // An unusable entry shows the note and disables the main button, but leaves format() alone.
    // That is why readiness is a flag of its own and not read from the format.
    EXPECT_EQ(panel_->formatReady(), c.valid);
    EXPECT_EQ(panel_->formatNoteLine().isVisible(), !c.valid);
    EXPECT_EQ(panel_->action().isEnabled(), c.valid);
    EXPECT_EQ(panel_->format(), lastUsable);
    if (c.valid) {
      auto typed = VideoFormat::make(std::atoi(c.width), std::atoi(c.height));
      // A valid entry becomes both the current format and the remembered own format.
      EXPECT_EQ(panel_->format(), typed);
      EXPECT_EQ(panel_->ownFormat(), *typed);
    }
  }
  // Pressing the disabled button with invalid entries does nothing.
  QTest::keyClicks(&panel_->formatWidth(), "0");
  // The appended digit has turned the width 10 into 100, and 100:30 is past the limit, so the
  // button is disabled and the click must have no effect.
  click(panel_->action());
  EXPECT_EQ(picker_.presentations(), 0);
  // A preset after invalid entries hides the fields and the note again.
  choose(panel_->formatPicker(), 3);
  // Item 3 is the 1:1 preset. It is usable whatever the hidden fields contain, so the button is
  // enabled again without their text being corrected.
  EXPECT_FALSE(panel_->formatFields().isVisible());
  EXPECT_FALSE(panel_->formatNoteLine().isVisible());
  EXPECT_TRUE(panel_->action().isEnabled());
  EXPECT_EQ(panel_->format(), VideoFormat::make(1, 1));
  EXPECT_EQ(panel_->pictureHeight(), 344);  // 1 x 5 < 1 x 6
}

// ---- inputs --------------------------------------------------------------

TEST_F(PanelTest, TogglesNameTheirStateAndTheCameraShowsTheShapeRow) {
  launch({.tr = true});
  EXPECT_EQ(panel_->camera().text(), "Kamera kapalı");
  EXPECT_EQ(panel_->camera().symbol(), "video.slash");
  EXPECT_EQ(panel_->microphone().text(), "Mikrofon kapalı");
  EXPECT_FALSE(panel_->shapeRow().isVisible());
  click(panel_->camera());
  click(panel_->microphone());
  EXPECT_EQ(panel_->camera().text(), "Kamera açık");
  EXPECT_EQ(panel_->camera().symbol(), "video");
  EXPECT_EQ(panel_->microphone().text(), "Mikrofon açık");
  EXPECT_EQ(panel_->microphone().symbol(), "mic");
  EXPECT_TRUE(panel_->shapeRow().isVisible());
  // Item 3 is the portrait shape. The choice reaches the picture at once, with no source chosen
  // and no recording running.
  choose(panel_->shapePicker(), 3);
  EXPECT_EQ(panel_->picture().shape(), CameraShape::portrait);
}

// Each row provokes one start problem and then switches one input off. A problem goes away only
// when the input that caused it is switched off: in the last row the camera was refused, so
// turning the microphone off leaves the alert in place.
TEST_F(PanelTest, SwitchingAnInputOffClearsOnlyItsOwnProblem) {
  struct Case {
    const char* name;
    Launch launch;
    bool camera;  // wanted for the attempt
    bool microphone;
    StartProblem::Kind problem;
    bool switchCamera;  // which toggle is then switched off
    bool clears;
  };
  // Access already denied, and still denied if it is asked for.
  const ScriptedAuthorization refused{AuthorizationStatus::denied, false};
  const Case cases[] = {
      {"camera refused, camera off", {.video = refused}, true, false, StartProblem::cameraPermission, true, true},
      {"no camera, camera off", {.cameras = {}}, true, false, StartProblem::camera, true, true},
      {"microphone refused, microphone off", {.audio = refused}, false, true, StartProblem::microphonePermission, false, true},
      {"camera refused, microphone off", {.video = refused}, true, true, StartProblem::cameraPermission, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch(c.launch);
    if (c.camera) click(panel_->camera());
    if (c.microphone) click(panel_->microphone());
    chooseWindow();
    click(panel_->action());
    ASSERT_TRUE(until([&] { return panel_->shown().has_value(); }));
    EXPECT_EQ(panel_->shown()->kind(), c.problem);
    EXPECT_TRUE(panel_->statusBox().alert());
    // Whether the source survives is asked of the problem itself, so this checks that the panel
    // follows keepsSource() instead of repeating its table here.
    EXPECT_EQ(panel_->selectedSource() != nullptr, StartProblem(c.problem).keepsSource());
    // The toggles must be usable again after a failed start, or the user could not switch off the
    // refused input.
    EXPECT_TRUE(panel_->camera().isEnabled());
    click(c.switchCamera ? static_cast<QAbstractButton&>(panel_->camera()) : panel_->microphone());
    EXPECT_EQ(!panel_->shown().has_value(), c.clears);
    EXPECT_EQ(panel_->statusBox().alert(), !c.clears);
    if (c.clears) {
      EXPECT_FALSE(panel_->settings().isVisible());
      // With the problem gone the status falls back to one of two texts, depending on whether a
      // source is still chosen.
      EXPECT_EQ(panel_->status().text(), panel_->selectedSource() ? "Ready to record the selected source."
                                                                 : "Choose your inputs, then select a window or display.");
    }
  }
}

// The open prompt holds the panel in its starting state for as long as the test likes, which makes
// it possible to try presses and picker answers in the middle of a start.
TEST_F(PanelTest, CameraPromptTextStaysUntilAnsweredAndRefusalKeepsTheSource) {
  auto prompt = std::make_shared<PendingAuthorization>();
  launch({.authorization = prompt});
  click(panel_->camera());
  chooseWindow();
  click(panel_->action());
  ASSERT_TRUE(until([&] { return prompt->prompting(); }));
  EXPECT_EQ(panel_->status().text(), "Allow camera access in the macOS prompt.");
  // Pressing again while starting, or a picker answer, changes nothing.
  const int items = panel_->sources().count();
  click(panel_->action());
  // Called directly, as a late answer from the picker would be. The answer is handed to the main
  // thread first, so the queued step must run before the menu is compared.
  panel_->didUpdateWith(capture::ContentFilter::display(display(1, 1920, 1080), {}, {}));
  settle();
  EXPECT_TRUE(panel_->starting());
  EXPECT_EQ(panel_->sources().count(), items);
  prompt->answer(false);
  ASSERT_TRUE(until([&] { return panel_->shown().has_value(); }));
  EXPECT_EQ(panel_->shown()->kind(), StartProblem::cameraPermission);
  EXPECT_TRUE(panel_->settings().isVisible());
  EXPECT_NE(panel_->selectedSource(), nullptr);
  EXPECT_EQ(panel_->action().text(), "Start recording");
  // The preview of the kept source comes back.
  EXPECT_TRUE(until([&] { return panel_->hasLive(); }));
  click(panel_->settings());
  ASSERT_EQ(desk_.settingsVisits().size(), 1u);
  // Visiting the settings lowers the panel from its floating level 3 to 0.
  EXPECT_EQ(panel_->window().level(), 0);
}

// ---- window and layout ----------------------------------------------------

TEST_F(PanelTest, AResizedWindowIsKeptAboveTheBottomOfItsScreen) {
  launch();
  QWidget& window = panel_->window();
  const QRect visible = window.screen()->availableGeometry();
  // The frame's height over the window's own: the title bar, where there is one.
  const int frame = window.frameGeometry().height() - window.height();
  // QRect::bottom() is the last row inside the rectangle, hence the + 1. On an area 800 high
  // starting at 0, with no title bar, the second window is put at 599 and grows to 580, which
  // would reach far below the edge, so it settles at 800 - 580 = 220. A window taller than the
  // area cannot fit, and its top is put at the area's top.
  struct Case {
    const char* name;
    int top;  // where the window's frame is put before it is resized
    int height;
    int settledTop;
  } cases[] = {
      {"inside", visible.top() + 10, 570, visible.top() + 10},
      {"below the bottom", visible.bottom() - 200, 580, visible.bottom() + 1 - 580 - frame},
      {"taller than the screen", visible.top() + 50, visible.height() + 100, visible.top()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Going back to 590 first makes the resize below a real change in every row. Qt sends no
    // resize event for an unchanged size, and the position is corrected in answer to a resize.
    window.resize(460, 590);
    window.move(visible.left() + 30, c.top);
    // The move has to have taken effect before the resize, or the correction would start from the
    // old position.
    ASSERT_TRUE(until([&] { return window.frameGeometry().top() == c.top; }));
    window.resize(460, c.height);
    EXPECT_TRUE(until([&] { return window.frameGeometry().top() == c.settledTop; }))
        << window.frameGeometry().top();
    // Checked again after the queued steps have run, so a position that was only passed through
    // does not count. The left edge must not move at all.
    settle();
    EXPECT_EQ(window.frameGeometry().top(), c.settledTop);
    EXPECT_EQ(window.frameGeometry().left(), visible.left() + 30);
  }
}

// The control row and the settings button show every title whole, in the
// row's width, in the longer Turkish titles too.
TEST_F(PanelTest, ButtonsShowTheirWholeTitles) {
  // `before`: where the title starts, from the button's left edge.
  auto titleFits = [](const QAbstractButton& button, const QFont& face, double before) {
    return before + QFontMetricsF(face).horizontalAdvance(button.text()) <= button.width();
  };
  // The three controls are compared pairwise from left to right and the last one with its parent,
  // so neither overlap nor overflow goes unnoticed.
  auto checkRow = [&] {
    PillToggle& camera = panel_->camera();
    PillToggle& microphone = panel_->microphone();
    PrimaryButton& action = panel_->action();
    EXPECT_LE(camera.geometry().right(), microphone.x());
    EXPECT_LE(microphone.geometry().right(), action.x());
    EXPECT_LE(action.geometry().right(), action.parentWidget()->width());
    for (PillToggle* toggle : {&camera, &microphone}) {
      EXPECT_GE(toggle->titleX(), 24) << toggle->text().toStdString();  // the image column is inside
      EXPECT_TRUE(titleFits(*toggle, toggle->face(), toggle->titleX())) << toggle->text().toStdString();
    }
    // In its choosing role the main button shows its title alone; in the other roles 18 pixels
    // before the title are taken and count against the width.
    const double slot = action.currentRole() == PrimaryButton::Role::choose ? 0 : 18;
    EXPECT_TRUE(titleFits(action, action.face(), slot)) << action.text().toStdString();
  };
  for (bool tr : {false, true}) {
    SCOPED_TRACE(tr ? "Turkish" : "English");
    // Denied camera access makes the start fail, and that failure brings up the settings button
    // measured below. The row is checked before and after choosing a window because the main
    // button's title changes with it.
    launch({.tr = tr, .video = {AuthorizationStatus::denied, false}});
    checkRow();
    click(panel_->camera());
    chooseWindow();
    checkRow();
    click(panel_->action());
    ASSERT_TRUE(until([&] { return panel_->settings().isVisible(); }));
    settle();
    // The title's ink, which may reach past its advance, inside what the
    // style leaves of the button for its contents.
    QPushButton& settings = panel_->settings();
    QStyleOptionButton option;
    option.initFrom(&settings);
    // The style decides how much of a button its frame and padding take, so the title is measured
    // against the contents rectangle and not against the whole width.
    const QRect contents = settings.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &settings);
    const QRectF ink = QFontMetricsF(settings.font()).tightBoundingRect(settings.text());
    EXPECT_LE(ink.width(), contents.width()) << settings.text().toStdString();
    EXPECT_LE(settings.geometry().right(), settings.parentWidget()->width());
  }
}

// Checked in Turkish, so a name that ignored the chosen language would fail.
TEST_F(PanelTest, ThePictureAndTheFieldsNameThemselvesToAssistiveTechnology) {
  launch({.tr = true});
  QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(&panel_->picture());
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->text(QAccessible::Name), "Kamera konumu ve boyutu");
  EXPECT_EQ(picture->text(QAccessible::Description),
            "Taşımak için ok tuşlarını, boyut için artı veya eksi tuşunu kullanın.");
  for (auto [field, name] : {std::pair{&panel_->formatWidth(), "Genişlik"}, {&panel_->formatHeight(), "Yükseklik"}}) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf8(name));
  }
}

// ---- source menu, picker, permissions ------------------------------------

TEST_F(PanelTest, SourceMenuListsRecordableWindowsAndDisplays) {
  // Each window but the first breaks one rule for being listed: 12 is on layer 1, 13 is off
  // screen, 14 belongs to this very process, 15 has an empty title and 16 has no owner. Only
  // "Notes" is left.
  content_.windows = {window(11, "Notes", 700), window(12, "Dock", 700, 1), window(13, "Hidden", 700, 0, false),
                      window(14, "Panel", getpid()), window(15, "", 700), window(16, "Orphan", 0)};
  content_.displays = {display(1, 1920, 1080), display(2, 1280, 720)};
  screens_.setContent(content_);
  launch();
  ASSERT_TRUE(until([&] { return panel_->sources().count() > 2; }));
  EXPECT_EQ(sourceTitles(), (QStringList{"Select a window or display…", "Editor — Notes", "",
                                         "Display 1 (1920 × 1080)", "Display 2 (1280 × 720)", "",
                                         "Refresh sources", "Choose with macOS…"}));
  EXPECT_EQ(panel_->sources().currentIndex(), 0);

  // When the listing fails, the menu still offers the picker, which does not depend on it; the
  // separators and the refresh item are left out.
  screens_.setContentError(capture::StreamError{capture::StreamError::noWindowList});
  launch({.tr = true});
  EXPECT_EQ(sourceTitles(), (QStringList{"Pencere veya ekran seçin…", "macOS ile seç…"}));
}

TEST_F(PanelTest, DisplayWithoutPermissionAsksOnceAndIsNotKept) {
  launch({.screenAccess = true});
  ASSERT_TRUE(until([&] { return panel_->sources().count() > 2; }));
  // Access is taken away only after the listing, so the displays are still in the menu when they
  // are chosen.
  screens_.setAccess(false, false);
  for (int attempt = 0; attempt < 2; ++attempt) {
    choose(panel_->sources(), itemNamed(panel_->sources(), "Display 1 (1920 × 1080)"));
    // No wait is needed: the missing permission is found and shown while the choice itself is
    // handled.
    ASSERT_TRUE(panel_->shown().has_value());
    EXPECT_EQ(*panel_->shown(), StartProblem::screenPermissionFor(true));
    EXPECT_EQ(panel_->selectedSource(), nullptr);
    EXPECT_EQ(panel_->action().text(), "Choose what to record");
  }
  // The user is asked once however many displays are tried. The second attempt shows the same
  // problem without a new request.
  EXPECT_EQ(screens_.accessRequests(), 1);
  // Access granted in the settings and the panel active again.
  screens_.setAccess(true, true);
  // Becoming active again makes the panel look at the access anew, so the problem disappears
  // without a new choice.
  panel_->applicationDidBecomeActive();
  EXPECT_FALSE(panel_->shown().has_value());
  EXPECT_EQ(panel_->window().level(), 3);
}

TEST_F(PanelTest, PickerAnswersWhilePicking) {
  struct Case {
    const char* name;
    // The variants stand for a chosen source, a cancelled picker and a picker that failed. Every
    // row sets one, so the test reads it without checking.
    std::optional<capture::PickerAnswer> answer;
    const char* item;  // inserted at index 1; none: back to choosing
    const char* status;
  };
  // With no title to show, the panel falls back to "Selected window" as the item's name.
  capture::Window untitled = window(30, std::nullopt, 700);
  const Case cases[] = {
      {"window", capture::ContentFilter::desktopIndependentWindow(window(21, "Slides", 700)), "Slides",
       "Ready to record the selected source."},
      {"display", capture::ContentFilter::display(display(1, 1920, 1080), {}, {}), "Selected display",
       "Ready to record the selected source."},
      {"untitled window", capture::ContentFilter::desktopIndependentWindow(untitled), "Selected window",
       "Ready to record the selected source."},
      {"cancelled", capture::PickerCancel{}, nullptr, "Choose your inputs, then select a window or display."},
      {"failed", capture::StreamError{capture::StreamError::failedToStart}, nullptr,
       "The macOS picker could not open. Choose a source to try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch();
    ASSERT_TRUE(until([&] { return panel_->sources().count() > 2; }));
    // The picker's item is the last in the menu, whatever is listed above it.
    choose(panel_->sources(), panel_->sources().count() - 1);  // "Choose with macOS…"
    EXPECT_TRUE(panel_->picking());
    EXPECT_EQ(panel_->action().text(), "Show picker again");
    EXPECT_EQ(panel_->status().text(), "Choose a window or display in the macOS picker.");
    // While the picker is open the panel gives up its floating level, and it takes level 3 again
    // with any answer, failure included.
    EXPECT_EQ(panel_->window().level(), 0);
    ASSERT_TRUE(picker_.answer(*c.answer));
    // The answer comes on the picker's queue, then on the main thread.
    ASSERT_TRUE(until([&] { return !panel_->picking(); }));
    EXPECT_EQ(panel_->status().text(), c.status);
    EXPECT_EQ(panel_->window().level(), 3);
    if (c.item) {
      // The picked source goes right below the placeholder at index 0 and becomes the current
      // item.
      EXPECT_EQ(panel_->sources().itemText(1), QString::fromUtf8(c.item));
      EXPECT_EQ(panel_->sources().currentIndex(), 1);
      EXPECT_NE(panel_->selectedSource(), nullptr);
      EXPECT_EQ(panel_->action().text(), "Start recording");
    } else {
      EXPECT_EQ(panel_->selectedSource(), nullptr);
      EXPECT_EQ(panel_->action().text(), "Choose what to record");
    }
    // An answer that comes while not picking changes nothing.
    const QStringList before = sourceTitles();
    // Picking has ended by now, so both calls must be dropped when they reach the main thread; the
    // wait lets them get there before the menu is compared.
    panel_->didUpdateWith(capture::ContentFilter::desktopIndependentWindow(window(40, "Late", 700)));
    panel_->didCancel();
    settle();
    EXPECT_EQ(sourceTitles(), before);
  }
}

TEST_F(PanelTest, MainButtonOpensTheMenuWhenItListsSources) {
  launch();
  ASSERT_TRUE(until([&] { return panel_->sources().count() > 2; }));
  // With sources listed, the main button opens the menu instead of the picker, so the count of
  // presentations stays at 0.
  click(panel_->action());
  EXPECT_TRUE(until([&] { return panel_->sources().view()->isVisible(); }));
  EXPECT_EQ(picker_.presentations(), 0);
  panel_->sources().hidePopup();
  choose(panel_->sources(), panel_->sources().count() - 1);  // "Choose with macOS…"
  EXPECT_TRUE(panel_->picking());
  EXPECT_EQ(picker_.presentations(), 1);
  click(panel_->action());  // presents it again
  EXPECT_EQ(picker_.presentations(), 2);
  // Without screen access the menu lists no source: the button opens the picker.
  launch({.screenAccess = false});
  click(panel_->action());
  EXPECT_TRUE(panel_->picking());
  // The picker belongs to the fixture and keeps counting across launches: two presentations before
  // this launch and one after it.
  EXPECT_EQ(picker_.presentations(), 3);
}

// ---- live preview ----------------------------------------------------------

TEST_F(PanelTest, TwoQuickChoicesLeaveOnlyTheSecondPreview) {
  launch();
  // The second choice comes without waiting for the first preview, so the steps of the two
  // overlap. They are chained, each waiting for the one before, and only the later source may be
  // left running.
  chooseWindow("Editor — Notes");
  chooseWindow("Editor — Draft");
  ASSERT_TRUE(until([&] { return panel_->hasLive() && runningStreams() == 1; }));
  // A first preview that came up late would show only now, so the count is taken again after the
  // queued steps have run.
  settle();
  EXPECT_EQ(runningStreams(), 1);
  const auto last = screens_.streams().back();
  EXPECT_TRUE(last->running());
  EXPECT_EQ(last->filter().includedWindows().front().windowID, 12u);
  EXPECT_EQ(panel_->selectedSource()->includedWindows().front().windowID, 12u);
  EXPECT_TRUE(until([&] { return panel_->picture().image().has_value(); }));
  EXPECT_FALSE(panel_->standby().isVisible());
}

TEST_F(PanelTest, QuickStartStopsThePendingPreviewBeforeRecording) {
  launch();
  chooseWindow();
  // Pressed without waiting for the preview, which may still be on its way up. The start has to
  // wait for it to stop, or two streams would capture the same window.
  click(panel_->action());
  ASSERT_TRUE(until([&] { return panel_->started(); })) << panel_->status().text().toStdString();
  EXPECT_FALSE(panel_->hasLive());
  // Only the recorder's stream runs.
  EXPECT_EQ(runningStreams(), 1);
}

// What the end of a preview means depends on its code. If the user stopped sharing, the source is
// dropped without an alert; if the source is gone, it is dropped and reported; after any other end
// it is kept and can still be recorded.
TEST_F(PanelTest, PreviewEndingByItself) {
  struct Case {
    const char* name;
    int code;
    bool keepsSource;
    std::optional<StartProblem::Kind> problem;
  };
  const Case cases[] = {
      {"user stopped sharing", capture::StreamError::userStopped, false, std::nullopt},
      {"source gone", capture::StreamError::noCaptureSource, false, StartProblem::source},
      {"other end", capture::StreamError::internalError, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch();
    chooseWindow();
    ASSERT_TRUE(until([&] { return panel_->hasLive(); }));
    // The newest stream is the preview's, as no recording has been started.
    screens_.streams().back()->failWith(capture::StreamError{c.code});
    ASSERT_TRUE(until([&] { return !panel_->hasLive(); }));
    settle();
    EXPECT_EQ(panel_->selectedSource() != nullptr, c.keepsSource);
    EXPECT_EQ(panel_->shown() ? std::optional(panel_->shown()->kind()) : std::nullopt, c.problem);
    EXPECT_TRUE(panel_->standby().isVisible());
    EXPECT_FALSE(panel_->picture().image().has_value());
    EXPECT_EQ(panel_->action().text(), c.keepsSource ? "Start recording" : "Choose what to record");
  }
}

TEST_F(PanelTest, DisplayWithTwoScreensCannotBeRecorded) {
  launch();
  // A filter that includes two displays at once. It is accepted as a choice, and the source
  // problem appears only when a recording is asked for.
  capture::ContentFilter both(capture::ContentStyle::display, {display(1, 800, 600), display(2, 800, 600)}, {}, {}, {});
  ASSERT_TRUE(until([&] { return panel_->sources().count() > 2; }));
  choose(panel_->sources(), panel_->sources().count() - 1);
  ASSERT_TRUE(picker_.answer(both));
  ASSERT_TRUE(until([&] { return !panel_->picking(); }));
  click(panel_->action());
  ASSERT_TRUE(until([&] { return panel_->shown().has_value(); }));
  EXPECT_EQ(panel_->shown()->kind(), StartProblem::source);
  EXPECT_FALSE(panel_->hasLive());
}

// ---- recording ---------------------------------------------------------------

TEST(ElapsedText, MinutesAreNeverFoldedIntoHours) {
  const struct {
    int64_t seconds;
    bool camera;
    bool tr;
    const char* text;
  } cases[] = {
      {59, false, false, "Elapsed 0:59"},
      {60, false, false, "Elapsed 1:00"},
      {3600, false, false, "Elapsed 60:00"},
      {4500, false, false, "Elapsed 75:00"},
      {61, true, false, "Elapsed 1:01 · Drag to move. Drag a corner to resize."},
      {61, true, true, "Geçen süre 1:01 · Taşımak için sürükleyin. Boyut için bir köşeyi sürükleyin."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(elapsedText(c.seconds, c.camera, c.tr).toStdString(), c.text) << c.seconds;
  }
}

TEST_F(PanelTest, RecordingShowsElapsedTimeAndSavesOnStop) {
  launch({.tr = true});
  record();
  EXPECT_EQ(panel_->heading().text(), "Kayıt sürüyor");
  EXPECT_TRUE(panel_->recorderMark().recording());
  EXPECT_EQ(panel_->action().text(), "Durdur");
  EXPECT_FALSE(panel_->sourceRow().isVisible());
  EXPECT_FALSE(panel_->formatBlock().isVisible());
  EXPECT_FALSE(panel_->camera().isEnabled());
  // Moves the virtual clock by 4500 seconds in one step. The label follows at the next tick of the
  // panel's timer, hence the wait after it.
  uptime_.advanceTo(uptime_.now() + 75 * 60 * core::sim::nanosecondsPerSecond);
  EXPECT_TRUE(until([&] { return panel_->status().text() == "Geçen süre 75:00"; }))
      << panel_->status().text().toStdString();
  click(panel_->action());
  // The text and the disabled button are in place as soon as the click returns, before the saving
  // has ended, so a second press cannot start another save.
  EXPECT_EQ(panel_->status().text(), "Bu Mac’e kaydediliyor…");
  EXPECT_FALSE(panel_->action().isEnabled());
  ASSERT_TRUE(until([&] { return !desk_.exits().empty(); }));
  // The simulated desk records the exit status instead of ending the process, which lets the test
  // look at the saved file afterwards.
  EXPECT_EQ(desk_.exits(), std::vector<int>{0});
  EXPECT_TRUE(std::filesystem::exists(output()));
  EXPECT_FALSE(picker_.isActive());
}

// Closing the window and the desk's suspension lead to the same end: status 2 when nothing was
// recorded, 0 when a recording was saved first.
TEST_F(PanelTest, ClosingAndSleepingEndAsTheStateSays) {
  enum class State { choosing, ready, recording };
  struct Case {
    const char* name;
    State state;
    bool sleep;  // else the window's close button
    int status;
  };
  const Case cases[] = {
      {"close while choosing", State::choosing, false, 2}, {"sleep while choosing", State::choosing, true, 2},
      {"close while ready", State::ready, false, 2},       {"sleep while ready", State::ready, true, 2},
      {"close while recording", State::recording, false, 0},
      {"sleep while recording", State::recording, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The working movie stays beside a saved walkthrough and would refuse
    // the next start.
    std::filesystem::remove(output());
    std::filesystem::remove(folder_ / Recorder::workingMovieName);
    // A new desk starts with an empty list of exits, so each row sees only its own.
    desk_ = ui::sim::SimDesktopSession();
    launch();
    if (c.state == State::ready) chooseWindow();
    if (c.state == State::recording) record();
    if (c.sleep) {
      desk_.suspend();
    } else {
      // close() answers false because the panel refuses the close event and ends the process
      // itself once it is ready; the window is therefore still visible at the end.
      EXPECT_FALSE(panel_->window().close());
    }
    ASSERT_TRUE(until([&] { return !desk_.exits().empty(); }));
    if (c.state == State::recording) {
      // A second close while saving does nothing more.
      panel_->window().close();
      settle();
    }
    // Exactly one exit is expected, so a second close during the save must not add another.
    EXPECT_EQ(desk_.exits(), std::vector<int>{c.status});
    EXPECT_EQ(std::filesystem::exists(output()), c.status == 0);
    EXPECT_TRUE(panel_->window().isVisible());
  }
}

TEST_F(PanelTest, FailedSaveShowsTheAlertThenEndsWithOne) {
  launch();
  // A directory with something in it at the output path: the finished
  // walkthrough cannot be moved into place.
  std::filesystem::create_directories(output());
  std::ofstream(std::filesystem::path(output()) / "keep") << "x";
  record();
  // The alert runs its own event loop: it is read and dismissed from a timer
  // of the main thread, as a person would press Return on it.
  QString text, information;
  bool endedBeforeDismissal = false;
  QTimer watch;
  watch.setInterval(20);
  // The alert's own loop still delivers timer events, so this runs while the code that opened the
  // alert is blocked. Until the alert is up there is no active message box and the tick does
  // nothing.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!alert) return;
    // Stopped before the key is sent, so the alert is read and answered only once.
    watch.stop();
    text = alert->text();
    information = alert->informativeText();
    // Read before the dismissal: the process may end with status 1 only after the user has closed
    // the alert.
    endedBeforeDismissal = !desk_.exits().empty();
    QTest::keyClick(alert, Qt::Key_Return);
  });
  watch.start();
  click(panel_->action());
  ASSERT_TRUE(until([&] { return !desk_.exits().empty(); }));
  EXPECT_EQ(text, "The recording could not be saved.");
  EXPECT_EQ(information, "Check the selected devices, Mac privacy settings and available disk space.");
  EXPECT_FALSE(endedBeforeDismissal);
  EXPECT_EQ(desk_.exits(), std::vector<int>{1});
}

TEST_F(PanelTest, LostParentEndsTheProcessWithTwo) {
  // Any change of the parent counts as its loss, whether the new one is an ordinary process or
  // process 1, which adopts orphans on Unix.
  for (pid_t later : {pid_t{5151}, pid_t{1}}) {
    desk_ = ui::sim::SimDesktopSession();
    launch();
    desk_.setParent(later);
    ASSERT_TRUE(until([&] { return !desk_.exits().empty(); }));
    EXPECT_EQ(desk_.exits().front(), 2);
  }
  desk_ = ui::sim::SimDesktopSession();
  // Here the parent was already lost before the launch. There is no change left to notice, so a
  // parent of 1 must be enough by itself.
  desk_.setParent(1);
  launch();
  ASSERT_TRUE(until([&] { return !desk_.exits().empty(); }));
  EXPECT_EQ(desk_.exits().front(), 2);
}

// Drops the panel in the middle of a preview and of a recording. Destroying it has to stop and
// wait for either one, since the streams deliver from other threads.
TEST_F(PanelTest, ADroppedPanelHasStoppedWhatItRan) {
  for (bool recording : {false, true}) {
    SCOPED_TRACE(recording ? "recording" : "preview");
    launch();
    if (recording) {
      record();
    } else {
      chooseWindow();
      ASSERT_TRUE(until([&] { return panel_->hasLive(); }));
    }
    ASSERT_EQ(runningStreams(), 1);
    // Returns once the panel is destroyed, so the counts below are final and need no wait.
    release();
    // Nothing is left to call back into the main thread once it is gone,
    // and an unsaved recording leaves no working movie.
    EXPECT_EQ(runningStreams(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder_ / Recorder::workingMovieName));
  }
}

TEST_F(PanelTest, LauncherIsTheParentsApplicationName) {
  launch();
  EXPECT_EQ(panel_->launcher(), "Quorvel");
  // The name belongs to the parent's pid, and the second launch builds a new panel that looks it
  // up again.
  desk_.setApplicationName(desk_.parentProcessID(), "Host");
  launch();
  EXPECT_EQ(panel_->launcher(), "Host");
}

}  // namespace
}  // namespace recorder

// GoogleTest finds this by argument-dependent lookup, so it has to be in the global namespace,
// where QString is. With it a failed comparison prints the text itself.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

int main(int argc, char** argv) {
  // Qt reads the variable when the application object is constructed, so it must be set before
  // that. It replaces any value from the environment, and the tests need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Widgets cannot be created without an application object, so it has to exist before the first
  // test and outlive the last one.
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
