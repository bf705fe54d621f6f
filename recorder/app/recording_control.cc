// The panel's main button, starting, running and stopping a recording, and
// every way the panel-mode process ends.
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "recorder/app/capture_panel.h"
#include "recorder/app/panel_window.h"
#include "recorder/app/preview_image.h"
#include "recorder/app/widgets/brand_mark.h"
#include "recorder/app/widgets/framing_view.h"
#include "recorder/app/widgets/pill_toggle.h"
#include "recorder/app/widgets/primary_button.h"
#include "recorder/app/widgets/settings_card.h"
#include "recorder/app/widgets/status_box.h"

namespace recorder {

namespace {

constexpr int elapsedTickMilliseconds = 1000;
constexpr int64_t nanosecondsPerSecond = 1000000000;

}  // namespace

// Minutes are not folded into hours and seconds keep two digits: 125 gives "2:05" and 3725 gives
// "62:05". The drag hint follows only when the camera is recorded, as there is no bubble to move
// otherwise.
QString elapsedText(int64_t seconds, bool cameraWanted, bool tr) {
  const char* label = tr ? "Geçen süre" : "Elapsed";
  const char* hint = !cameraWanted ? ""
                     : tr ? " · Taşımak için sürükleyin. Boyut için bir köşeyi sürükleyin."
                          : " · Drag to move. Drag a corner to resize.";
  return QString::fromUtf8(label) + " " + QString::number(seconds / 60) + ":" +
         QString::number(seconds % 60).rightJustified(2, '0') + QString::fromUtf8(hint);
}

// The order of the tests decides what a press means. started_ stays set while saving, so a late
// press goes to stop(), which ignores it. Before a recording, a press is dropped while one is
// starting or the format is not ready.
void CapturePanel::pressed() {
  if (started_) {
    stop();
    return;
  }
  if (starting_ || finishing_ || !formatReady_) return;
  if (selectedSource_) {
    startRecording(selectedSource_);
  } else if (!picking_ && menuListsSource()) {
    sources_->showPopup();
  } else {
    presentPicker();
  }
}

// Sets starting_ before the task is launched, so that a second press finds it in pressed() and
// does nothing.
void CapturePanel::startRecording(SourceRef filter) {
  clearProblem();
  starting_ = true;
  sources_->setEnabled(false);
  formatControls(false);
  action_->setEnabled(false);
  status_->setText(words("Starting recording…", "Kayıt başlatılıyor…"));
  ui::launch(devices_.main, startTask(shared_from_this(), std::move(filter)));
}

// Holds the panel by shared pointer in the coroutine's frame, so it outlives every suspension
// here.
core::Task<void> CapturePanel::startTask(std::shared_ptr<CapturePanel> self, SourceRef filter) {
  // Both switches are read and locked before the first co_await; the whole start then works from
  // one answer, whatever happens while it waits.
  const bool cameraWanted = self->camera_->isOn();
  const bool microphoneWanted = self->microphone_->isOn();
  self->camera_->setEnabled(false);
  self->microphone_->setEnabled(false);

  // The live picture has ended before a recorder is made on the same screens and cameras.
  auto stopping = self->endLive();
  co_await stopping;
  if (cameraWanted) {
    auto asking = self->allowInput(camera::MediaKind::video);
    if (!co_await asking) co_return;
  }
  if (microphoneWanted) {
    auto asking = self->allowInput(camera::MediaKind::audio);
    if (!co_await asking) co_return;
  }
  self->status_->setText(self->words("Starting recording…", "Kayıt başlatılıyor…"));

  const bool display = filter->style() == capture::ContentStyle::display;
  auto filtering = self->liveFilter(filter);
  auto recorded = co_await filtering;
  if (!recorded) {
    auto failing = failTask(self, recorded.error(), display);
    co_await failing;
    co_return;
  }

  self->recorder_ = Recorder::make(
      RecorderDevices{self->devices_.screens, self->devices_.cameras, self->devices_.volume,
                      self->devices_.waits},
      self->output_, microphoneWanted, self->picture_->shape(), self->picture_->placement(),
      self->format_);
  // The panel owns the recorder and the recorder owns these callbacks, so a shared pointer in them
  // would keep both alive forever. Each callback posts to the main thread, where widgets may be
  // touched.
  std::weak_ptr<CapturePanel> weak = self;
  core::Executor& main = self->devices_.main;
  self->recorder_->preview = [weak, &main](std::shared_ptr<const image::PixelBuffer> frame) {
    main.post([weak, frame] {
      if (auto panel = weak.lock()) panel->picture_->setImage(previewImage(*frame));
    });
  };
  self->recorder_->lost = [weak, &main] {
    main.post([weak] {
      auto panel = weak.lock();
      if (panel && panel->started_) panel->stop();
    });
  };
  self->picture_->setHasFace(cameraWanted);

  std::shared_ptr<Recorder> recorder = self->recorder_;
  auto starting = recorder->start(**recorded, cameraWanted);
  auto result = co_await starting;
  // The start may complete on another thread; everything below touches widgets, and so does
  // failTask.
  co_await core::resumeOn(main);
  if (!result) {
    auto failing = failTask(self, result.error(), display);
    co_await failing;
    co_return;
  }

  // No suspension lies between these two flags, so main-thread code never sees both clear and
  // takes the panel for idle.
  self->starting_ = false;
  self->started_ = true;
  self->standby_->hide();
  self->sourceRow_->hide();
  self->formatBlock_->hide();
  self->card_->refresh();
  self->heading_->setText(self->words("Recording", "Kayıt sürüyor"));
  self->recorderMark_->setRecording(true);
  self->cameraWantedForRecording_ = cameraWanted;
  self->recordingStart_ = self->devices_.uptime.nowNanoseconds().value_or(0);
  self->writeElapsed();
  self->elapsed_ = std::make_unique<QTimer>();
  self->elapsed_->setInterval(elapsedTickMilliseconds);
  QObject::connect(self->elapsed_.get(), &QTimer::timeout, [weak] {
    if (auto panel = weak.lock()) panel->writeElapsed();
  });
  self->elapsed_->start();
  self->action_->setText(self->words("Stop", "Durdur"));
  self->action_->setEnabled(true);
  self->panel_->raise();
  self->panel_->activateWindow();
  self->picture_->setFocus();
}

// Also reached before a recorder exists, when the source's filter fails; then there is nothing to
// discard.
core::Task<void> CapturePanel::failTask(std::shared_ptr<CapturePanel> self, RecorderError error,
                                        bool display) {
  if (std::shared_ptr<Recorder> recorder = self->recorder_) {
    auto discarding = recorder->discard();
    co_await discarding;
    co_await core::resumeOn(self->devices_.main);
  }
  self->show(error.problem(display));
}

void CapturePanel::writeElapsed() {
  // A failed clock reading counts as the start and shows 0:00. Part seconds are dropped: 61.9 s
  // shows as 1:01.
  const int64_t now = devices_.uptime.nowNanoseconds().value_or(recordingStart_);
  const int64_t seconds = std::max<int64_t>(0, (now - recordingStart_) / nanosecondsPerSecond);
  status_->setText(elapsedText(seconds, cameraWantedForRecording_, tr_));
}

// The button, a lost source, a close request and a suspension can all lead here; finishing_ lets
// only the first one launch a save.
void CapturePanel::stop() {
  if (finishing_ || !recorder_) return;
  finishing_ = true;
  action_->setEnabled(false);
  // Another tick would overwrite the saving message.
  if (elapsed_) elapsed_->stop();
  status_->setText(words("Saving on this Mac…", "Bu Mac’e kaydediliyor…"));
  ui::launch(devices_.main, stopTask(shared_from_this()));
}

core::Task<void> CapturePanel::stopTask(std::shared_ptr<CapturePanel> self) {
  std::shared_ptr<Recorder> recorder = self->recorder_;
  // From here endWithoutDisplay() waits for saved_ instead of finishing the recorder a second
  // time.
  self->saving_ = true;
  auto finishing = recorder->finish();
  auto saved = co_await finishing;
  // Told before the way back to the main thread, which may never come.
  self->saved_.set_value(saved.has_value());
  co_await core::resumeOn(self->devices_.main);
  if (saved) {
    self->end(0);
  } else {
    self->problem();
  }
}

void CapturePanel::problem() {
  QMessageBox alert(panel_.get());
  alert.setIcon(QMessageBox::Warning);
  alert.setText(words("The recording could not be saved.", "Kayıt kaydedilemedi."));
  alert.setInformativeText(words("Check the selected devices, Mac privacy settings and available disk space.",
                                 "Seçilen aygıtları, Mac gizlilik ayarlarını ve boş disk alanını kontrol edin."));
  alert.setStandardButtons(QMessageBox::Ok);
  // Runs an event loop of its own until the alert is dismissed. finishing_ is still set, so a
  // close request meanwhile does not end the process early.
  alert.exec();
  end(1);
}

void CapturePanel::suspended() {
  if (started_) {
    stop();
  } else {
    end(2);
  }
}

// Always refuses the close: the process ends through end(), at once with 2 when nothing is being
// recorded, or after the save.
bool CapturePanel::windowShouldClose() {
  if (!started_ && !finishing_) {
    end(2);
  } else {
    stop();
  }
  return false;
}

// Called from the exit handler, when the event loop no longer runs, so it blocks for the result.
// Waiting on saved_ can finish because stopTask sets it before asking for the main thread.
int CapturePanel::endWithoutDisplay() {
  if (saving_) return saved_.get_future().get() ? 0 : 1;
  // Stopped or still recording, with nothing saving yet: the stop step that
  // would save is a main-thread event that will not run now.
  if (started_ && recorder_) {
    finishing_ = saving_ = true;
    return core::runBlocking(recorder_->finish()) ? 0 : 1;
  }
  return 2;
}

void CapturePanel::end(int status) {
  devices_.picker.setActive(false);
  devices_.desk.exit(status);
}

}  // namespace recorder
