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
  // Waits for the next screen sample with `status` that arrives after this call.
  std::optional<StreamSample> next(FrameStatus status, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::size_t from;
    {
      std::lock_guard lock(mutex_);
      from = delivered_.size();
    }
    std::optional<StreamSample> found;
    waitFor(
        [&](const std::vector<Delivered>& all, const std::vector<StreamError>&) {
          for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].type == StreamOutputType::screen && all[i].sample.frameStatus() == status) {
              found = all[i].sample;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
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
