/*
 * Keeps weak references to observers under a mutex and passes each answer to those still alive,
 * choosing the callback by the type the variant holds.
 */
#include "platform/capture/content_sharing_picker.h"

#include <algorithm>

namespace capture {

void PickerObservers::add(std::weak_ptr<ContentSharingPickerObserver> observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
}

void PickerObservers::remove(const ContentSharingPickerObserver* observer) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const auto& held) {
    auto alive = held.lock();
    // Expired entries are swept out here too, whichever observer is being removed.
    return !alive || alive.get() == observer;
  });
}

void PickerObservers::tell(const PickerAnswer& answer) const {
  std::vector<std::weak_ptr<ContentSharingPickerObserver>> observers;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the callbacks run unlocked and an observer may add or remove observers from
    // within one.
    observers = observers_;
  }
  for (const auto& held : observers) {
    auto observer = held.lock();
    if (!observer) continue;
    if (const auto* filter = std::get_if<ContentFilter>(&answer)) {
      observer->didUpdateWith(*filter);
    } else if (const auto* error = std::get_if<StreamError>(&answer)) {
      observer->startDidFailWithError(*error);
    } else {
      observer->didCancel();
    }
  }
}

}  // namespace capture
