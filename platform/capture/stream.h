// Stream: a running capture of one filter, delivering screen frames and, when
// its configuration asks for them, system audio and microphone sound.
//
// Ownership and threading: a stream holds its outputs and its delegate weakly;
// one that has gone away simply gets nothing more. Samples of each output are
// delivered on the SerialQueue given with that output, one at a time, in order;
// the queue must outlive the stream. The delegate is called on a thread of the
// stream's own. Destroying a stream stops it and waits until it posts nothing
// more; samples it posted before still run on their queues, so an output that
// must not see them after it stopped keeps a flag of its own. start and stop
// may be awaited from any thread except an output's queue.
#pragma once

#include <memory>

#include "core/expected.h"
#include "core/serial_queue.h"
#include "core/task.h"
#include "platform/capture/stream_error.h"
#include "platform/capture/stream_sample.h"

namespace capture {

class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  // Warning: called on the queue given to addStreamOutput.
  virtual void didOutputSampleBuffer(const StreamSample& sample, StreamOutputType type) = 0;
};

class StreamDelegate {
 public:
  virtual ~StreamDelegate() = default;
  // The stream stopped by itself (its source went away, the display server
  // ended, a device failed); no more samples follow. Not called for stopCapture.
  // Warning: called on a thread of the stream's, not on an output's queue.
  virtual void didStopWithError(const StreamError& error) = 0;
};

class Stream {
 public:
  virtual ~Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Before startCapture. An output of each type at most; a second one of a type
  // already added, or a call after the start, fails with invalidParameter.
  virtual core::Expected<void, StreamError> addStreamOutput(std::weak_ptr<StreamOutput> output,
                                                            StreamOutputType type,
                                                            core::SerialQueue& sampleHandlerQueue) = 0;

  // Completes once the first frame can be captured; fails with the platform's
  // error (no source, a microphone that does not start: failedToStartMicrophone).
  virtual core::Task<core::Expected<void, StreamError>> startCapture() = 0;
  // Completes once nothing more will be delivered.
  virtual core::Task<core::Expected<void, StreamError>> stopCapture() = 0;

 protected:
  Stream() = default;
};

}  // namespace capture
