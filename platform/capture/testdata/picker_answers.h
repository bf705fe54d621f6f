// PickerAnswers: a picker observer for tests that writes each answer as a
// line ("window <id>", "display <id>", "cancelled", "failed <code>") and lets
// the test wait for the next one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "platform/capture/content_sharing_picker.h"

namespace capture::testdata {

class PickerAnswers : public ContentSharingPickerObserver {
 public:
  void didUpdateWith(const ContentFilter& filter) override {
    add(filter.style() == ContentStyle::window ? "window " + std::to_string(filter.includedWindows().at(0).windowID)
                                               : "display " + std::to_string(filter.includedDisplays().at(0).displayID));
  }
  void didCancel() override { add("cancelled"); }
  void startDidFailWithError(const StreamError& error) override { add("failed " + std::to_string(error.code)); }

  // The next answer, or "no answer" after a generous deadline.
  std::string next() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !answers_.empty(); });
    if (answers_.empty()) return "no answer";
    std::string answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

 private:
  void add(std::string answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> answers_;
};

}  // namespace capture::testdata
