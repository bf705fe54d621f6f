// SampleCollector: a stream output and delegate for tests that keeps what a
// stream delivers and lets the test wait for what it expects, with a generous
// deadline instead of sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/capture/stream.h"

namespace capture::testdata {

class SampleCollector : public StreamOutput, public StreamDelegate {
 public:
  struct Delivered {
    StreamSample sample;
    StreamOutputType type;
  };

  void didOutputSampleBuffer(const StreamSample& sample, StreamOutputType type) override {
    std::lock_guard lock(mutex_);
    delivered_.push_back({sample, type});
    changed_.notify_all();
  }
  void didStopWithError(const StreamError& error) override {
    std::lock_guard lock(mutex_);
    stops_.push_back(error);
    changed_.notify_all();
  }

  // Waits until `done` holds over what arrived so far; false after `timeout`.
  bool waitFor(const std::function<bool(const std::vector<Delivered>&, const std::vector<StreamError>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(delivered_, stops_); });
  }
  // Where the samples so far end. A test that changes the screen marks first
  // and waits from the mark: a stream that grabs the change at once may
  // deliver it before the test starts waiting.
  std::size_t mark() {
    std::lock_guard lock(mutex_);
    return delivered_.size();
  }
  // Waits for the first screen sample with `status` at or after `from`, and
  // moves `from` past it.
  std::optional<StreamSample> next(FrameStatus status, std::size_t& from,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::optional<StreamSample> found;
    waitFor(
        [&](const std::vector<Delivered>& all, const std::vector<StreamError>&) {
          for (; from < all.size(); ++from) {
            if (all[from].type == StreamOutputType::screen && all[from].sample.frameStatus() == status) {
              found = all[from++].sample;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }
  // Waits for the next screen sample with `status` that arrives after this call.
  std::optional<StreamSample> next(FrameStatus status, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::size_t from = mark();
    return next(status, from, timeout);
  }
  std::vector<Delivered> delivered() {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  std::vector<StreamError> stops() {
    std::lock_guard lock(mutex_);
    return stops_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivered> delivered_;
  std::vector<StreamError> stops_;
};

}  // namespace capture::testdata
