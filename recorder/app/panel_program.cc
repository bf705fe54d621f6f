#include "recorder/app/panel_program.h"

#include <QApplication>
#include <QThreadPool>
#include <cstdlib>

#include "core/monotonic_clock.h"
#include "platform/audio/linux/pulse_audio_source.h"
#include "platform/camera/linux/v4l2_camera_system.h"
#include "platform/camera/sim/desk_cameras.h"
#include "platform/capture/capture_platform.h"
#include "platform/ui/desktop_session_choice.h"
#include "platform/ui/display_server.h"
#include "platform/ui/main_thread.h"
#include "platform/volume/linux/statvfs_capacity.h"
#include "recorder/app/capture_panel.h"

namespace recorder {

namespace {

// Exit status when no display server can be used.
constexpr int abandoned = 2;

// Nothing reaches standard output or standard error, Qt's warnings included.
void silent(QtMsgType, const QMessageLogContext&, const QString&) {}

// The panel while its event loop runs. Qt ends the process with exit(1) when
// its X connection breaks; this turns that into the panel's own ending.
std::weak_ptr<CapturePanel> runningPanel;

void endRunningPanel() {
  if (auto panel = runningPanel.lock()) std::_Exit(panel->endWithoutDisplay());
}

// SIMDESK_CAMERAS names a simdesk whose synthetic cameras stand in for V4L2
// while the screen, the sound and the desktop stay real: the whole program
// driven on an X server of a machine without a camera.
std::unique_ptr<camera::CameraSystem> machineCameras() {
  if (const char* cameras = std::getenv("SIMDESK_CAMERAS"); cameras && *cameras) {
    return camera::sim::camerasFromDesk(cameras);
  }
  if (std::getenv("SIMDESK_SOCKET")) return camera::sim::camerasFromEnvironment();
  return std::make_unique<camera::linux_camera::V4l2CameraSystem>();
}

}  // namespace

int runPanel(const PanelOptions& options, int argc, char** argv) {
  qInstallMessageHandler(silent);
  if (!ui::displayServerUsable()) return abandoned;
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);
  // Qt splits large image conversions and fills over its global pool; for a
  // panel that redraws a small preview 15 to 30 times a second, waking a
  // dozen threads for each costs more than the work, so one helper thread
  // is enough.
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  ui::MainThread main;
  std::unique_ptr<ui::DesktopSession> desk = ui::desktopSessionFromEnvironment();
  auto sound = std::make_shared<audio::linux_audio::PulseAudioSource>();
  capture::CapturePlatform capture = capture::capturePlatformFromEnvironment(sound);
  std::unique_ptr<camera::CameraSystem> cameras = machineCameras();
  volume::StatvfsCapacity volume;
  core::MonotonicClock waits;
  core::MonotonicClock uptime;
  auto panel = CapturePanel::make(
      PanelDevices{*capture.screenCapture, *capture.picker, *cameras, volume, waits, uptime, *desk, main},
      options.output, options.tr, options.shape, options.placement, options.format);
  panel->applicationDidFinishLaunching();
  QObject::connect(&application, &QGuiApplication::applicationStateChanged,
                   [weak = std::weak_ptr<CapturePanel>(panel)](Qt::ApplicationState state) {
                     auto self = weak.lock();
                     if (self && state == Qt::ApplicationActive) self->applicationDidBecomeActive();
                   });
  runningPanel = panel;
  std::atexit(endRunningPanel);
  application.exec();
  runningPanel.reset();
  // The run loop returns only when something other than the panel stopped
  // it; the process then ends normally.
  return 0;
}

}  // namespace recorder

// What the program's loader calls (see panel_module.h).
extern "C" __attribute__((visibility("default"))) int screenreel_run_panel(const recorder::PanelOptions& options, int argc, char** argv) {
  return recorder::runPanel(options, argc, argv);
}
