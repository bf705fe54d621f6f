// ContentSharingPickerSim: a picker whose answers a test scripts: each
// presentation takes the next scripted answer, or waits for answer() when none
// is left.
//
// Threading: methods may be called from any thread; observers are called on
// the picker's own SerialQueue.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/serial_queue.h"
#include "platform/capture/content_sharing_picker.h"

namespace capture::sim {

using capture::PickerAnswer;
using capture::PickerCancel;

class ContentSharingPickerSim : public ContentSharingPicker {
 public:
  ContentSharingPickerSim() = default;

  // Answers for the next presentations, in order.
  void script(PickerAnswer answer);
  // Answers the open presentation now; false when none is open.
  bool answer(PickerAnswer answer);

  int presentations() const;
  bool isOpen() const;
  ContentSharingPickerConfiguration configuration() const;

  void setDefaultConfiguration(ContentSharingPickerConfiguration configuration) override;
  void addObserver(std::weak_ptr<ContentSharingPickerObserver> observer) override;
  void removeObserver(const ContentSharingPickerObserver* observer) override;
  void setActive(bool active) override;
  bool isActive() const override;
  void present() override;

 private:
  void tell(PickerAnswer answer);  // holds mutex_

  mutable std::mutex mutex_;
  ContentSharingPickerConfiguration configuration_;
  PickerObservers observers_;
  std::deque<PickerAnswer> scripted_;
  bool active_ = false;
  bool open_ = false;
  int presentations_ = 0;

  core::SerialQueue queue_{"capture.sim.picker"};
};

}  // namespace capture::sim
