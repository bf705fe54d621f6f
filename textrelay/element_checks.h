// Element checks: the read-only questions the service asks about one
// element of another application (its selection, whether it may take text,
// how text reaches it, which field holds a web area's caret). Keeps no state;
// every walk is bounded by maximumAncestry steps and a deadline, and every
// element it walks gets a 0.1 s messaging timeout. Main thread only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/desk/accessibility.h"

namespace textrelay {

enum class WriteCapability { direct, paste };

struct WriteRoute {
  WriteCapability capability = WriteCapability::direct;
  // The element, then each parent up to the one where the route was decided.
  std::vector<desk::Element> ancestry;
};

class Inspector {
 public:
  Inspector(desk::Accessibility& accessibility, core::Clock& clock) : ax_(accessibility), clock_(clock) {}

  std::optional<desk::Range> selection(const desk::Element& element);
  // A refusal reason, or nullopt when the element may receive text.
  std::optional<std::string> eligibility(const desk::Element& element);
  std::optional<WriteRoute> writeRoute(const desk::Element& element);
  static bool matches(const WriteRoute& route, const WriteRoute& other);
  std::optional<desk::Element> caretField(desk::Element root, pid_t pid);
  bool editable(desk::Element element, int64_t deadline);

 private:
  // The real clock never fails a reading; 0 in place of one keeps every walk
  // bounded by its step count.
  int64_t now() { return clock_.nowNanoseconds().value_or(0); }
  bool passed(int64_t deadline) { return now() > deadline; }
  std::optional<std::string> stringAttribute(const desk::Element& element, const char* attribute);
  std::optional<desk::Element> elementAttribute(const desk::Element& element, const char* attribute);
  std::optional<WriteRoute> valueRule(const desk::Element& element, std::vector<desk::Element> ancestry);

  desk::Accessibility& ax_;
  core::Clock& clock_;
};

}  // namespace textrelay
