// X11Stream: a capture stream on an X server. A thread of its own, with a
// connection of its own, grabs the source through MIT-SHM as soon as DAMAGE
// says something changed and the last grab is a frame interval old; when
// nothing changed (the cursor is looked at then) it delivers an idle sample
// an interval after the last frame. A window is read from its own Composite
// pixmap, so whatever covers it stays out; a display that leaves applications
// out is composed from the top-level windows' own pixmaps without theirs.
// Sound comes from the audio platform, started only when the configuration
// asks for it.
//
// Threading: as Stream says. The delegate is called on the capture thread,
// after the stream has let go of its X resources. A stop waits a moment for
// the capture thread; a server that does not answer meanwhile is cut off, so
// a stop never hangs on it.
#pragma once

#include <atomic>
#include <condition_variable>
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

// Wakes the capture thread to end it. Shared with the sound handlers, which
// may still be finishing on their queue when the stream is gone.
class Alarm {
 public:
  Alarm();
  ~Alarm();
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  bool usable() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // `errorCode` 0: a plain stop; else the StreamError code the delegate hears.
  // The first code given wins.
  void ring(int errorCode);
  // After the thread woke: the code it was woken with.
  int endCode() const { return endCode_.load(); }

 private:
  int fd_;  // an eventfd
  std::atomic<int> endCode_{0};
};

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
  void wake();  // ends the capture thread, if there is one, without an error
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
  std::shared_ptr<Alarm> alarm_;  // set once, by the start
  std::mutex joinMutex_;
  std::thread thread_;
  // The capture thread has let go of the server; set once, by that thread.
  std::mutex releasedMutex_;
  std::condition_variable releasedChanged_;
  bool released_ = false;
  // A second descriptor of the capture connection's socket, so that a stop can
  // cut off a server that no longer answers while the thread waits on it.
  int serverSocket_ = -1;
};

}  // namespace capture::linux_capture
