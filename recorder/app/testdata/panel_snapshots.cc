// panel_snapshots: runs the capture panel on Qt's offscreen platform with the
// simulated screen capture, picker and camera, walks it through its main
// states by its own controls, and saves a PNG of the window in each:
// choosing, ready with the live preview and the bubble, recording, and a
// shown start problem.
// Usage: panel_snapshots <folder> <en|tr>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/monotonic_clock.h"
#include "platform/camera/sim/sim_camera_system.h"
#include "platform/capture/sim/content_sharing_picker_sim.h"
#include "platform/capture/sim/screen_capture_sim.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/sim/sim_desktop_session.h"
#include "platform/volume/sim/scripted_capacity.h"
#include "recorder/app/capture_panel.h"
#include "recorder/app/panel_window.h"
#include "recorder/app/widgets/framing_view.h"
#include "recorder/app/widgets/pill_toggle.h"
#include "recorder/app/widgets/primary_button.h"

namespace {

using namespace recorder;

// Upper limit for one wait in Run::until; a wait ends as soon as its condition holds.
constexpr int deadlineMilliseconds = 30000;

// The scripted choice of sources: this process itself, an editor with one window on screen, and
// one display. The editor's name and the window's title together give the menu text "Editor —
// Notes" that chooseWindow looks for.
capture::ShareableContent content() {
  capture::ShareableContent c;
  c.applications = {{getpid(), "screenreel", "screenreel"}, {700, "Editor", "editor"}};
  capture::Window w;
  w.windowID = 11;
  w.frame = geometry::Rect(0, 0, 1280, 800);
  w.title = "Notes";
  // Copied from the list above, so the applications must be filled in first.
  w.owningApplication = c.applications[1];
  w.onScreen = true;
  c.windows = {w};
  capture::Display d;
  d.displayID = 1;
  d.width = 1920;
  d.height = 1080;
  d.frame = geometry::Rect(0, 0, 1920, 1080);
  c.displays = {d};
  return c;
}

// False when the PNG cannot be written, for instance because the output folder does not exist:
// nothing here creates it.
bool save(CapturePanel& panel, const std::string& path) {
  return panel.window().grab().save(QString::fromStdString(path), "PNG");
}

// Picks an entry as a user would, by opening the popup and pressing Return in its list. Setting
// the index on the combo box directly would not emit its activated signal.
void choose(QComboBox& menu, int index) {
  menu.showPopup();
  menu.view()->setCurrentIndex(menu.model()->index(index, 0));
  QTest::keyClick(menu.view(), Qt::Key_Return);
}

// One run of the panel from launch to the state `until` reaches.
struct Run {
  explicit Run(bool tr, camera::sim::ScriptedAuthorization video) {
    screens.setContent(content());
    capture::sim::StreamScript script;
    script.frames = {{capture::FrameStatus::complete, 0x3a6ea5}};
    screens.setStreamScript(script);
    cameras = std::make_unique<camera::sim::SimCameraSystem>(
        camera::sim::CameraScript{{camera::sim::SyntheticCamera{}}, video, {}});
    panel = CapturePanel::make(
        PanelDevices{screens, picker, *cameras, volume, waits, uptime, desk, main},
        (folder / "walkthrough.mp4").string(), tr, CameraShape::circle, CameraPlacement{}, std::nullopt);
    panel->applicationDidFinishLaunching();
  }
  // The panel goes first, once its last step has run on the event loop: its
  // destruction stops what it still ran, before the executor and platforms go.
  ~Run() {
    std::weak_ptr<CapturePanel> gone = panel;
    panel.reset();
    until([&] { return gone.expired(); });
    std::filesystem::remove_all(folder);
  }
  bool until(const std::function<bool()>& done) { return QTest::qWaitFor(done, deadlineMilliseconds); }
  bool chooseWindow() {
    if (!until([&] { return panel->sources().findText("Editor — Notes") >= 0; })) return false;
    QTest::mouseClick(&panel->camera(), Qt::LeftButton);
    choose(panel->sources(), panel->sources().findText("Editor — Notes"));
    return until([&] { return panel->hasLive() && panel->picture().image().has_value(); });
  }

  // The process id keeps runs of the program at the same time apart. Both runs in main share this
  // path, so the first removes the folder before the second creates it.
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("panel_snapshots." + std::to_string(getpid()));
  capture::sim::ScreenCaptureSim screens;
  capture::sim::ContentSharingPickerSim picker;
  std::unique_ptr<camera::sim::SimCameraSystem> cameras;
  volume::sim::ScriptedCapacity volume;
  core::MonotonicClock waits;
  core::MonotonicClock uptime;
  ui::sim::SimDesktopSession desk;
  ui::MainThread main;
  // Declared last and so destroyed first: this reference to the panel goes before the devices the
  // panel was made from.
  std::shared_ptr<CapturePanel> panel;
};

// The offscreen platform's notes on what it cannot do are not the demo's news.
void silent(QtMsgType, const QMessageLogContext&, const QString&) {}

int fail(const char* what) {
  std::fprintf(stderr, "panel_snapshots: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: panel_snapshots <folder> <en|tr>");
  const std::string out = argv[1];
  const std::string language = argv[2];
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(silent);
  QApplication application(argc, argv);
  const bool tr = language == "tr";
  auto name = [&](const char* state) { return out + "/panel-" + state + "-" + language + ".png"; };
  {
    Run run(tr, {});
    std::filesystem::create_directories(run.folder);
    run.until([&] { return run.panel->sources().count() > 2; });
    if (!save(*run.panel, name("choosing"))) return fail("cannot save the choosing state");
    if (!run.chooseWindow()) return fail("no live preview");
    QTest::qWait(300);  // a few more preview images, so that the bubble's camera shows
    if (!save(*run.panel, name("ready"))) return fail("cannot save the ready state");
    QTest::mouseClick(&run.panel->action(), Qt::LeftButton);
    if (!run.until([&] { return run.panel->started(); })) return fail("the recording did not start");
    QTest::qWait(1200);
    if (!save(*run.panel, name("recording"))) return fail("cannot save the recording state");
    QTest::mouseClick(&run.panel->action(), Qt::LeftButton);
    if (!run.until([&] { return !run.desk.exits().empty(); })) return fail("the recording was not saved");
  }
  {
    Run run(tr, {camera::AuthorizationStatus::denied, false});
    std::filesystem::create_directories(run.folder);
    if (!run.chooseWindow()) return fail("no live preview");
    QTest::mouseClick(&run.panel->action(), Qt::LeftButton);
    if (!run.until([&] { return run.panel->shown().has_value(); })) return fail("no start problem");
    QTest::qWait(300);
    if (!save(*run.panel, name("problem"))) return fail("cannot save the problem state");
  }
  return 0;
}
