// X11Stream: a capture stream on an X server. A thread of its own, with a
// connection of its own, wakes once per frame interval: it grabs the source
// through MIT-SHM when DAMAGE (or the cursor) says something changed, and
// delivers an idle sample otherwise. A window is read from its own Composite
// pixmap, so whatever covers it stays out; a display that leaves applications
// out is composed from the top-level windows' own pixmaps without theirs.
// Sound comes from the audio platform, started only when the configuration
// asks for it.
//
// Threading: as Stream says. The delegate is called on the capture thread,
// after the stream has let go of its X resources.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_source.h"
#include "platform/capture/content_filter.h"
#include "platform/capture/stream.h"
#include "platform/capture/stream_configuration.h"

namespace capture::linux_capture {

class Capturer;

class X11Stream final : public Stream {
 public:
  // `display` as in DISPLAY (absent: the environment's); `audio` may be null
  // when no sound is ever configured.
  X11Stream(std::optional<std::string> display, ContentFilter filter, StreamConfiguration configuration,
            std::weak_ptr<StreamDelegate> delegate, std::shared_ptr<audio::AudioSource> audio);
  ~X11Stream() override;

  core::Expected<void, StreamError> addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                                    core::SerialQueue& sampleHandlerQueue) override;
  core::Task<core::Expected<void, StreamError>> startCapture() override;
  core::Task<core::Expected<void, StreamError>> stopCapture() override;

 private:
  struct Output {
    std::weak_ptr<StreamOutput> output;
    core::SerialQueue* queue = nullptr;
  };
  enum class State { created, running, ended };

  core::Expected<void, StreamError> start();
  core::Expected<void, StreamError> startSound();
  void run(std::unique_ptr<Capturer> capturer);  // the capture thread
  void deliver(StreamOutputType type, StreamSample sample);
  // Asks the capture thread to end, with `error` for the delegate (0: stopped).
  void wake(int errorCode);
  void stopSound();
  void join();

  const std::optional<std::string> display_;
  const ContentFilter filter_;
  const StreamConfiguration configuration_;
  const std::weak_ptr<StreamDelegate> delegate_;
  const std::shared_ptr<audio::AudioSource> audio_;

  std::mutex mutex_;
  std::map<StreamOutputType, Output> outputs_;
  State state_ = State::created;
  std::vector<std::unique_ptr<audio::AudioCapture>> sound_;
  int wakeFd_ = -1;  // an eventfd; the capture thread polls it
  std::atomic<int> endCode_{0};  // why it was woken: 0 to stop, else a StreamError code
  std::mutex joinMutex_;
  std::thread thread_;
};

}  // namespace capture::linux_capture
