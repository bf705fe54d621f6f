/*
 * Plays a sharing picker from memory: present() counts the call and, when the picker is active,
 * opens it and takes one queued answer, while answer() supplies one by hand. Both end in tell(),
 * which closes the picker and posts the answer to the serial queue, so observers run outside
 * mutex_.
 */
#include "platform/capture/sim/content_sharing_picker_sim.h"

#include <utility>

namespace capture::sim {

void ContentSharingPickerSim::script(PickerAnswer answer) {
  std::lock_guard lock(mutex_);
  // Only queued: a presentation already open does not take it and still waits for answer().
  scripted_.push_back(std::move(answer));
}

bool ContentSharingPickerSim::answer(PickerAnswer answer) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  tell(std::move(answer));
  return true;
}

int ContentSharingPickerSim::presentations() const {
  std::lock_guard lock(mutex_);
  return presentations_;
}

bool ContentSharingPickerSim::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

ContentSharingPickerConfiguration ContentSharingPickerSim::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

void ContentSharingPickerSim::setDefaultConfiguration(ContentSharingPickerConfiguration configuration) {
  std::lock_guard lock(mutex_);
  configuration_ = std::move(configuration);
}

void ContentSharingPickerSim::addObserver(std::weak_ptr<ContentSharingPickerObserver> observer) {
  observers_.add(std::move(observer));
}

void ContentSharingPickerSim::removeObserver(const ContentSharingPickerObserver* observer) {
  observers_.remove(observer);
}

void ContentSharingPickerSim::setActive(bool active) {
  std::lock_guard lock(mutex_);
  active_ = active;
  // Closes an open presentation without telling the observers; a later answer() then returns
  // false.
  if (!active) open_ = false;
}

bool ContentSharingPickerSim::isActive() const {
  std::lock_guard lock(mutex_);
  return active_;
}

void ContentSharingPickerSim::present() {
  std::lock_guard lock(mutex_);
  ++presentations_;
  if (!active_) {
    // An inactive picker cannot open; its failure is the answer.
    open_ = true;
    tell(StreamError{StreamError::failedToStart});
    return;
  }
  // Counted above but otherwise ignored: no scripted answer is used up.
  if (open_) return;
  open_ = true;
  if (!scripted_.empty()) {
    PickerAnswer next = std::move(scripted_.front());
    scripted_.pop_front();
    tell(std::move(next));
  }
}

void ContentSharingPickerSim::tell(PickerAnswer answer) {
  // Closed before the observers hear, so one that calls present() from its callback can open the
  // picker again.
  open_ = false;
  // The queue is the last member: it drains before the observers go.
  queue_.async([this, answer = std::move(answer)] { observers_.tell(answer); });
}

}  // namespace capture::sim
