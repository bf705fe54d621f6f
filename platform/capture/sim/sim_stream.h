// SimStream: a stream that plays a StreamScript: paced screen samples of a
// solid colour, silence for its sound outputs, a scripted start failure or stop.
// Tests may also push samples and failures into it by hand.
//
// Threading: pacing and delegate calls run on the stream's own SerialQueue;
// samples go to each output's queue. All methods may be called from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "core/serial_queue.h"
#include "platform/capture/content_filter.h"
#include "platform/capture/sim/stream_script.h"
#include "platform/capture/stream.h"
#include "platform/capture/stream_configuration.h"
#include "platform/image/pixel_buffer_pool.h"

namespace capture::sim {

class SimStream : public Stream, public std::enable_shared_from_this<SimStream> {
 public:
  SimStream(ContentFilter filter, StreamConfiguration configuration,
            std::weak_ptr<StreamDelegate> delegate, StreamScript script);
  ~SimStream() override;

  core::Expected<void, StreamError> addStreamOutput(std::weak_ptr<StreamOutput> output,
                                                    StreamOutputType type,
                                                    core::SerialQueue& sampleHandlerQueue) override;
  core::Task<core::Expected<void, StreamError>> startCapture() override;
  core::Task<core::Expected<void, StreamError>> stopCapture() override;

  const ContentFilter& filter() const { return filter_; }
  const StreamConfiguration& configuration() const { return configuration_; }
  bool running() const;
  // Screen samples delivered so far by the script.
  int framesDelivered() const;

  // Hands `sample` to the output of `type`, if there is one, on its queue.
  void deliver(StreamOutputType type, const StreamSample& sample);
  // A complete frame of the configured size filled with `rgb`, stamped now.
  StreamSample completeFrame(std::uint32_t rgb);
  // The stream stops by itself with `error`: the delegate hears of it on the
  // stream's queue and nothing more is delivered.
  void failWith(StreamError error);

 private:
  struct Output {
    std::weak_ptr<StreamOutput> output;
    core::SerialQueue* queue;
  };

  void tick();       // on queue_
  void soundTick();  // on queue_
  void stopTimers();

  const ContentFilter filter_;
  const StreamConfiguration configuration_;
  const std::weak_ptr<StreamDelegate> delegate_;
  const StreamScript script_;

  mutable std::mutex mutex_;
  std::map<StreamOutputType, Output> outputs_;
  bool started_ = false;
  bool running_ = false;
  int framesDelivered_ = 0;
  std::size_t step_ = 0;
  std::shared_ptr<core::RepeatingTimer> frameTimer_;
  std::shared_ptr<core::RepeatingTimer> soundTimer_;
  std::unique_ptr<image::PixelBufferPool> pool_;

  // Last member: its destructor drains it while everything above still lives.
  core::SerialQueue queue_{"capture.sim.stream"};
};

}  // namespace capture::sim
