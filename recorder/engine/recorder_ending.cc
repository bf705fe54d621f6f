// Recorder: the two endings of a recording, finish and discard, and the
// shutdown of the inputs they share.
#include "core/worker_pool.h"
#include "recorder/engine/recorder.h"

namespace recorder {

core::Task<void> Recorder::stopInputs() {
  if (stream_) {
    (void)co_await stream_->stopCapture();
    // The stream's task may end on a thread of the stream's own: leave it.
    co_await core::resumeOn(core::WorkerPool::shared());
  }
  if (deviceObservers_) {
    camera_->setDeviceDisconnectedHandler(nullptr);
    camera_->setRuntimeErrorHandler(nullptr);
    deviceObservers_ = false;
  }
  if (camera_->isRunning()) camera_->stopRunning();
}

core::Task<void> Recorder::discard() {
  co_await core::resumeOn(core::WorkerPool::shared());
  const std::shared_ptr<Recorder> self = shared_from_this();
  (void)queue_.sync([&] {
    ending_ = true;
    if (timer_) timer_->cancel();
  });
  co_await stopInputs();
  // Cancelling a writer that is writing, or that failed while writing, deletes
  // the working movie it made.
  if (writer_ && movieCreated_) writer_->cancelWriting();
}

core::Task<core::Expected<void, RecorderError>> Recorder::finish() {
  co_await core::resumeOn(core::WorkerPool::shared());
  const std::shared_ptr<Recorder> self = shared_from_this();
  const bool wrote = queue_.sync([&] {
                       ending_ = true;
                       if (timer_) timer_->cancel();
                       return began_.has_value() && writer_ &&
                              writer_->status() == media::WriterStatus::writing;
                     }).value_or(false);
  co_await stopInputs();

  if (!wrote) {
    // Only a writer that is still writing is cancelled (it has no frame, so
    // nothing is lost). One that failed keeps what it wrote: its fragments up
    // to the failure are still a recoverable working movie.
    if (writer_ && writer_->status() == media::WriterStatus::writing) writer_->cancelWriting();
    co_return core::unexpected(RecorderError::of(CaptureError::source));
  }

  (void)queue_.sync([&] {
    video_->markAsFinished();
    for (auto& [type, input] : audio_) input->markAsFinished();
  });
  writer_->finishWriting();
  if (writer_->status() != media::WriterStatus::completed) {
    co_return core::unexpected(RecorderError::of(CaptureError::writer));
  }
  co_return co_await exportWalkthrough(workingMoviePath(), output_, Sound::inQuorvel,
                                       std::nullopt);
}

}  // namespace recorder
