// The live preview of the chosen source: one chain of steps that starts,
// replaces and stops LivePictures strictly one after another, so that an old
// preview never outlives or overwrites a newer one.
#include <QComboBox>

#include "recorder/app/capture_panel.h"
#include "recorder/app/preview_image.h"
#include "recorder/app/widgets/framing_view.h"
#include "recorder/app/widgets/pill_toggle.h"

namespace recorder {

// Each call passes the current tail of the chain to the new step and then makes that step the
// tail. If A is chosen and then B, the step for B waits for A's, which finds that A is no longer
// selected and gives up or stops what it started.
void CapturePanel::showLive(SourceRef filter) {
  liveChain_ = ui::launch(devices_.main, showLiveStep(shared_from_this(), liveChain_, std::move(filter)));
}

// Static, with the panel passed as a shared pointer, so the coroutine frame keeps the panel alive
// across every suspension.
core::Task<void> CapturePanel::showLiveStep(std::shared_ptr<CapturePanel> self,
                                            std::shared_ptr<ui::MainTask> previous,
                                            SourceRef filter) {
  if (previous) co_await *previous;
  core::Executor& main = self->devices_.main;
  // Emptying live_ before the wait makes frames already posted by the old picture fail the
  // identity check in its callback, so they are dropped while it stops.
  if (std::shared_ptr<LivePicture> old = std::exchange(self->live_, nullptr)) {
    auto stopping = old->stop();
    co_await stopping;
    co_await core::resumeOn(main);
  }
  // Compares the pointer, not the content: choosing an equal source through another object counts
  // as a change. Evaluated anew after each long wait, since the user may have acted meanwhile.
  auto stillWanted = [&] {
    return self->selectedSource_ == filter && !self->starting_ && !self->started_ &&
           !self->finishing_;
  };
  if (!self->devices_.screens.preflightScreenCaptureAccess() || !stillWanted()) co_return;
  auto filtering = self->liveFilter(filter);
  auto previewed = co_await filtering;
  if (!previewed) co_return;

  auto live = LivePicture::make(LiveDevices{self->devices_.screens, self->devices_.cameras},
                                **previewed, self->format_, self->picture_->shape(),
                                self->picture_->placement());
  std::weak_ptr<CapturePanel> weakPanel = self;
  std::weak_ptr<LivePicture> weakLive = live;
  // The callback holds weak pointers only; a strong one to live would make the picture own itself.
  // The panel is touched only inside the posted task, on the main executor.
  live->picture = [weakPanel, weakLive, &main](std::shared_ptr<const image::PixelBuffer> frame) {
    main.post([weakPanel, weakLive, frame] {
      auto panel = weakPanel.lock();
      auto current = weakLive.lock();
      // Also drops frames that reach the main executor before live_ is set below.
      if (!panel || !current || panel->live_ != current) return;
      panel->picture_->setImage(previewImage(*frame));
      panel->standby_->hide();
    });
  };
  live->ended = [weakPanel, weakLive, &main](capture::StreamError error) {
    main.post([weakPanel, weakLive, error] {
      auto panel = weakPanel.lock();
      auto current = weakLive.lock();
      if (panel && current && panel->live_ == current) panel->liveEnded(error);
    });
  };
  live->setCamera(self->camera_->isOn());
  auto starting = live->start(**previewed);
  auto started = co_await starting;
  co_await core::resumeOn(main);
  // A picture that failed to start is stopped as well, and live_ stays empty in both cases.
  if (!started || !stillWanted()) {
    auto stopping = live->stop();
    co_await stopping;
    co_return;
  }
  self->live_ = live;
  self->picture_->setHasFace(self->camera_->isOn());
}

// A null picture is accepted: the step then only waits for the one before it.
void CapturePanel::chainStop(std::shared_ptr<LivePicture> old) {
  liveChain_ = ui::launch(devices_.main, stopStep(shared_from_this(), liveChain_, std::move(old)));
}

// Holds the panel although it touches none of it: the panel is destroyed only
// after its last step, which is what its teardown relies on.
core::Task<void> CapturePanel::stopStep(std::shared_ptr<CapturePanel>,
                                        std::shared_ptr<ui::MainTask> previous,
                                        std::shared_ptr<LivePicture> old) {
  if (previous) co_await *previous;
  if (old) {
    auto stopping = old->stop();
    co_await stopping;
  }
}

void CapturePanel::clearPicture() {
  picture_->setHasFace(false);
  picture_->setImage(std::nullopt);
  standby_->show();
}

void CapturePanel::hideLive() {
  chainStop(std::exchange(live_, nullptr));
  // Once a recording is starting or started, the picture on show is left in place.
  if (!starting_ && !started_) clearPicture();
}

// Reached only for the picture still held in live_, so an end reported by a replaced preview
// changes nothing here.
void CapturePanel::liveEnded(capture::StreamError error) {
  chainStop(std::exchange(live_, nullptr));
  if (starting_ || started_ || finishing_) return;
  if (error.code == capture::StreamError::userStopped) {
    resetSelection();
    return;
  }
  const bool display = selectedSource_ && selectedSource_->style() == capture::ContentStyle::display;
  if (StartProblem::from(error, display).kind() == StartProblem::source) {
    show(StartProblem::source);
  } else {
    clearPicture();
  }
}

core::Task<void> CapturePanel::endLive() {
  chainStop(std::exchange(live_, nullptr));
  // The local copy keeps the awaited task alive if another call replaces liveChain_ meanwhile. It
  // is never null, because chainStop has just set it, even when there was no picture to stop.
  std::shared_ptr<ui::MainTask> last = liveChain_;
  co_await *last;
}

// Filters of any other style pass through unchanged. A display filter is rebuilt from its display
// and this process's own entry in a fresh content listing.
core::Task<core::Expected<SourceRef, RecorderError>> CapturePanel::liveFilter(SourceRef filter) {
  if (filter->style() != capture::ContentStyle::display) co_return filter;
  // Guards front() below: zero or two displays give a source error.
  if (filter->includedDisplays().size() != 1) co_return core::unexpected(RecorderError::of(CaptureError::source));
  const capture::Display display = filter->includedDisplays().front();
  auto listing = devices_.screens.currentProcessShareableContent();
  auto content = co_await listing;
  co_await core::resumeOn(devices_.main);
  if (!content) co_return core::unexpected(RecorderError::of(content.error()));
  const pid_t self = devices_.desk.processID();
  for (const capture::RunningApplication& application : content->applications) {
    if (application.processID == self) {
      co_return std::make_shared<const capture::ContentFilter>(
          capture::ContentFilter::display(display, {application}, {}));
    }
  }
  // Without an entry for this process the preview fails rather than falling back to the original
  // filter.
  co_return core::unexpected(RecorderError::of(CaptureError::source));
}

}  // namespace recorder
