// Accessibility: reading and writing other applications' user-interface
// elements, the process's trust, change observers and the run loop that
// delivers their notifications.
//
// Threading: an Accessibility object and its observers belong to the one
// thread that made them (the run loop is that thread's); nothing here is safe
// to call from two threads. Every call that reaches another application is
// bounded by the messaging timeout of the element it names.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desk/ax_value.h"

namespace desk {

// Notifications for one application. Destroying it unregisters everything;
// it must not outlive the Accessibility that made it.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual AXError addNotification(const Element& element, std::string_view notification) = 0;
  // Several registrations sent together and made in order; the answer is the
  // first error, or success. The ones after a failed one may still have been
  // made: drop an observer whose registrations failed.
  virtual AXError addNotifications(const std::vector<std::pair<Element, std::string_view>>& registrations) = 0;
  // While the source is on the run loop, notifications reach the callback
  // during runLoop(); when it is off they are dropped.
  virtual void addRunLoopSource() = 0;
  virtual void removeRunLoopSource() = 0;
};

enum class RunLoopResult { handledSource, timedOut };

class Accessibility {
 public:
  using ObserverCallback = std::function<void(const Element& element, const std::string& notification)>;

  virtual ~Accessibility() = default;

  virtual bool isProcessTrusted() = 0;
  virtual Element applicationElement(pid_t pid) = 0;
  virtual Element systemWideElement() = 0;
  virtual AXResult<pid_t> pid(const Element& element) = 0;

  virtual AXResult<Value> copyAttributeValue(const Element& element, std::string_view attribute) = 0;
  virtual AXResult<Value> copyParameterizedAttributeValue(const Element& element,
                                                          std::string_view attribute,
                                                          const Value& parameter) = 0;
  virtual AXResult<bool> isAttributeSettable(const Element& element, std::string_view attribute) = 0;
  virtual AXError setAttributeValue(const Element& element, std::string_view attribute, const Value& value) = 0;

  virtual AXResult<std::unique_ptr<Observer>> createObserver(pid_t pid, ObserverCallback callback) = 0;

  // Runs this thread's run loop for up to `seconds` (0: only what is already
  // there) and returns after the first notification handled; an empty pass
  // answers timedOut.
  virtual RunLoopResult runLoop(double seconds) = 0;

  static void setMessagingTimeout(Element& element, double seconds) { element.messagingTimeoutSeconds = seconds; }
};

}  // namespace desk
