// CapturePanel: the one controller of screenreel's panel mode. It owns the
// floating window and every control in it, the chosen source, the Recorder
// while a recording is set up, runs or is saved, the LivePicture previewing
// the chosen source, and the decisions that end the process.
//
// The work is split by concept: capture_panel.cc (state, window, format,
// inputs), source_selection.cc (source menu, picker, permissions, problems),
// recording_control.cc (start, stop, every ending), live_hosting.cc (the
// live preview chain).
//
// Ownership: made by make() and held by the program's edge for the whole
// process; callbacks on other objects hold it weakly, and every asynchronous
// step it launches holds it until the step ends. Its destruction stops and
// waits for the preview and an unsaved recording, so once it is gone nothing
// of it calls back into the main thread.
// Threading: main thread only. Its asynchronous steps run on the main thread
// and test the flags again after every wait; callbacks from the recorder's,
// the preview's and the picker's threads are handed to the main thread first.
#pragma once

#include <QObject>
#include <QString>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/executor.h"
#include "core/task.h"
#include "platform/camera/camera_system.h"
#include "platform/capture/content_sharing_picker.h"
#include "platform/capture/screen_capture.h"
#include "platform/ui/desktop_session.h"
#include "platform/ui/main_task.h"
#include "platform/volume/volume_capacity.h"
#include "recorder/engine/live_picture.h"
#include "recorder/engine/recorder.h"
#include "recorder/model/camera_placement.h"
#include "recorder/model/camera_shape.h"
#include "recorder/model/start_problem.h"
#include "recorder/model/video_format.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace recorder {

class BrandMark;
class FramingView;
class PanelWindow;
class PillToggle;
class PrimaryButton;
class SettingsCard;
class StatusBox;

// A chosen source. Compared by identity: the same choice, not an equal one.
using SourceRef = std::shared_ptr<const capture::ContentFilter>;

// The platforms the panel drives, chosen at the program's edge.
struct PanelDevices {
  capture::ScreenCapture& screens;
  capture::ContentSharingPicker& picker;
  camera::CameraSystem& cameras;
  volume::VolumeCapacity& volume;
  core::Clock& waits;  // the recorder's waits for a first picture
  core::Clock& uptime;  // the elapsed time of a recording
  ui::DesktopSession& desk;
  core::Executor& main;
};

// "%@ %d:%02d%@": the label, whole minutes (never folded into hours), two-digit
// seconds, and the camera hint when the camera was wanted.
QString elapsedText(int64_t seconds, bool cameraWanted, bool tr);

class CapturePanel : public capture::ContentSharingPickerObserver,
                     public std::enable_shared_from_this<CapturePanel> {
 public:
  static std::shared_ptr<CapturePanel> make(PanelDevices devices, std::string output, bool tr,
                                            CameraShape shape, CameraPlacement placement,
                                            std::optional<VideoFormat> format);
  ~CapturePanel() override;
  CapturePanel(const CapturePanel&) = delete;
  CapturePanel& operator=(const CapturePanel&) = delete;

  // Builds and shows the window, starts the parent watch and the listing.
  void applicationDidFinishLaunching();
  void applicationDidBecomeActive();

  // The picker's answers. Called on a thread of the picker's.
  void didUpdateWith(const capture::ContentFilter& filter) override;
  void didCancel() override;
  void startDidFailWithError(const capture::StreamError& error) override;

  // The desktop's suspension notifications.
  void suspended();
  // The display server went away and the process is ending without an event
  // loop (Qt ends it when its X connection breaks): a recording is saved,
  // blocking, or the one already saving is waited for. Answers the exit
  // status: 0 saved, 1 not saved, 2 nothing was recorded.
  int endWithoutDisplay();

  // What tests and the demo look at.
  PanelWindow& window() const { return *panel_; }
  QComboBox& sources() const { return *sources_; }
  QComboBox& formatPicker() const { return *formatPicker_; }
  QComboBox& shapePicker() const { return *shapePicker_; }
  QLineEdit& formatWidth() const { return *formatWidth_; }
  QLineEdit& formatHeight() const { return *formatHeight_; }
  QWidget& formatFields() const { return *formatFields_; }
  QWidget& formatNoteLine() const { return *formatNoteLine_; }
  QWidget& shapeRow() const { return *shapeRow_; }
  QWidget& sourceRow() const { return *sourceRow_; }
  QWidget& formatBlock() const { return *formatBlock_; }
  QWidget& standby() const { return *standby_; }
  QLabel& status() const { return *status_; }
  QLabel& heading() const { return *heading_; }
  QLabel& sourceCaption() const { return *sourceCaption_; }
  PillToggle& camera() const { return *camera_; }
  PillToggle& microphone() const { return *microphone_; }
  PrimaryButton& action() const { return *action_; }
  QPushButton& settings() const { return *settings_; }
  StatusBox& statusBox() const { return *statusBox_; }
  FramingView& picture() const { return *picture_; }
  BrandMark& recorderMark() const { return *recorderMark_; }
  const std::optional<VideoFormat>& format() const { return format_; }
  const VideoFormat& ownFormat() const { return ownFormat_; }
  bool formatReady() const { return formatReady_; }
  const std::optional<StartProblem>& shown() const { return shown_; }
  const SourceRef& selectedSource() const { return selectedSource_; }
  bool picking() const { return picking_; }
  bool starting() const { return starting_; }
  bool started() const { return started_; }
  bool finishing() const { return finishing_; }
  bool hasLive() const { return live_ != nullptr; }
  const std::string& launcher() const { return launcher_; }
  int pictureHeight() const { return pictureHeight_; }

 private:
  CapturePanel(PanelDevices devices, std::string output, bool tr, CameraShape shape,
               CameraPlacement placement, std::optional<VideoFormat> format);

  QString words(const char* english, const char* turkish) const;
  void buildWindow();
  void watchParent();

  // Window, format and inputs.
  void refreshFormat();
  void formatChanged();
  void refreshInputs();
  void shapeChanged();
  void windowDidResize();
  void formatControls(bool enabled);
  int heightRule() const;

  // Source selection and permissions.
  void updateSourceMenu(const std::optional<capture::ShareableContent>& content);
  void loadPermittedSources();
  static core::Task<void> loadTask(std::shared_ptr<CapturePanel> self);
  bool menuListsSource() const;
  void sourceChanged();
  void resetSelection();
  void presentPicker();
  void pickerChose(SourceRef filter);
  void pickerCancelled();
  void pickerFailed();
  core::Task<bool> allowInput(camera::MediaKind kind);
  void show(StartProblem problem);
  void clearProblem();
  QString readyOrChooseText() const;
  void openSettings();
  void recheck();
  void windowDidBecomeKey();

  // Recording control.
  void pressed();
  void startRecording(SourceRef filter);
  static core::Task<void> startTask(std::shared_ptr<CapturePanel> self, SourceRef filter);
  static core::Task<void> failTask(std::shared_ptr<CapturePanel> self, RecorderError error,
                                   bool display);
  void writeElapsed();
  void stop();
  static core::Task<void> stopTask(std::shared_ptr<CapturePanel> self);
  void problem();
  bool windowShouldClose();
  void end(int status);

  // Live preview hosting.
  void showLive(SourceRef filter);
  static core::Task<void> showLiveStep(std::shared_ptr<CapturePanel> self,
                                       std::shared_ptr<ui::MainTask> previous, SourceRef filter);
  void hideLive();
  void chainStop(std::shared_ptr<LivePicture> old);
  static core::Task<void> stopStep(std::shared_ptr<CapturePanel> self,
                                   std::shared_ptr<ui::MainTask> previous,
                                   std::shared_ptr<LivePicture> old);
  void clearPicture();
  void liveEnded(capture::StreamError error);
  core::Task<void> endLive();
  core::Task<core::Expected<SourceRef, RecorderError>> liveFilter(SourceRef filter);

  PanelDevices devices_;
  const std::string output_;
  const bool tr_;
  std::shared_ptr<Recorder> recorder_;
  SourceRef selectedSource_;
  bool picking_ = false;
  bool starting_ = false;
  bool finishing_ = false;
  bool saving_ = false;  // the recorder's finish has been asked for
  std::promise<bool> saved_;  // its outcome, told from the recorder's side
  std::unique_ptr<QTimer> parentWatch_;
  bool started_ = false;
  std::unique_ptr<QTimer> elapsed_;
  std::unique_ptr<PanelWindow> panel_;
  FramingView* picture_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* heading_ = nullptr;
  QWidget* standby_ = nullptr;
  QLabel* sourceCaption_ = nullptr;
  BrandMark* recorderMark_ = nullptr;
  QComboBox* sources_ = nullptr;
  QComboBox* shapePicker_ = nullptr;
  QWidget* shapeRow_ = nullptr;
  QWidget* sourceRow_ = nullptr;
  QWidget* formatBlock_ = nullptr;
  QWidget* formatNoteLine_ = nullptr;
  SettingsCard* card_ = nullptr;
  StatusBox* statusBox_ = nullptr;
  int pictureHeight_ = 257;
  std::shared_ptr<LivePicture> live_;
  std::shared_ptr<ui::MainTask> liveChain_;
  PillToggle* camera_ = nullptr;
  PillToggle* microphone_ = nullptr;
  PrimaryButton* action_ = nullptr;
  QPushButton* settings_ = nullptr;
  std::optional<StartProblem> shown_;
  bool askedScreen_ = false;
  std::string launcher_;
  QComboBox* formatPicker_ = nullptr;
  QWidget* formatFields_ = nullptr;
  QLineEdit* formatWidth_ = nullptr;
  QLineEdit* formatHeight_ = nullptr;
  QLabel* formatNote_ = nullptr;
  std::optional<VideoFormat> format_;
  VideoFormat ownFormat_;
  bool formatReady_ = true;

  // Construction's shape and placement, handed to the picture when it is built.
  CameraShape initialShape_;
  CameraPlacement initialPlacement_;
  pid_t parent_ = 0;
  bool cameraWantedForRecording_ = false;
  int64_t recordingStart_ = 0;  // ns on devices_.uptime
};

}  // namespace recorder
