// ContentSharingPicker: the system's own window in which the user picks a
// window or a display to share. It answers its observers with a filter, a
// cancel, or a failure to open.
//
// Threading: methods may be called from any thread. Observers are held weakly
// and called on a thread of the picker's; they must hand their work over to
// their own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/capture/content_filter.h"
#include "platform/capture/stream_error.h"

namespace capture {

struct ContentSharingPickerConfiguration {
  // Bit values of the platform's picker modes.
  static constexpr unsigned singleWindow = 1;
  static constexpr unsigned multipleWindows = 2;
  static constexpr unsigned singleApplication = 4;
  static constexpr unsigned multipleApplications = 8;
  static constexpr unsigned singleDisplay = 16;

  unsigned allowedPickerModes = singleWindow | singleDisplay;
  std::vector<std::uint32_t> excludedWindowIDs;  // never offered
  bool allowsChangingSelectedContent = true;
};

class ContentSharingPickerObserver {
 public:
  virtual ~ContentSharingPickerObserver() = default;
  virtual void didUpdateWith(const ContentFilter& filter) = 0;
  virtual void didCancel() = 0;
  virtual void startDidFailWithError(const StreamError& error) = 0;
};

// One presentation's answer, as a value: chosen, cancelled, or failed to open.
struct PickerCancel {};
using PickerAnswer = std::variant<ContentFilter, PickerCancel, StreamError>;

// A picker's observers, held weakly, and the one way an answer reaches them.
// Thread-safe.
class PickerObservers {
 public:
  void add(std::weak_ptr<ContentSharingPickerObserver> observer);
  void remove(const ContentSharingPickerObserver* observer);
  // Calls every observer that still lives, on the calling thread.
  void tell(const PickerAnswer& answer) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<ContentSharingPickerObserver>> observers_;
};

class ContentSharingPicker {
 public:
  virtual ~ContentSharingPicker() = default;

  virtual void setDefaultConfiguration(ContentSharingPickerConfiguration configuration) = 0;
  virtual void addObserver(std::weak_ptr<ContentSharingPickerObserver> observer) = 0;
  virtual void removeObserver(const ContentSharingPickerObserver* observer) = 0;
  // Only an active picker presents; making it inactive closes an open one
  // without an answer.
  virtual void setActive(bool active) = 0;
  virtual bool isActive() const = 0;
  // Opens the picker, or brings an open one to the front; the answer arrives
  // later through the observers. Each presentation answers exactly once.
  virtual void present() = 0;
};

}  // namespace capture
