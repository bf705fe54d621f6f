// Element checks: the read-only questions the service asks about one
// element of another application (its selection, whether it may take text,
// how text reaches it, which field holds a web area's caret). Keeps no state;
// every walk is bounded by maximumAncestry steps and a deadline, and every
// element it walks gets a 0.1 s messaging timeout. Main thread only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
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

using Answers = std::vector<desk::AXResult<desk::Value>>;

// What eligibility, writeRoute and selection ask of the element itself
// (role, subrole, protection, enabled state, whether its selected text is
// settable, parent and selection),
// for callers that ask all three questions: the reads go to the
// application in one exchange, and each rule then looks at its answers
// where it would have read them.
struct OwnAnswers {
  static std::vector<desk::Accessibility::AttributeRead> reads(const desk::Element& element);
  // The answers to reads(), in order, taken from the end of `answers`.
  static OwnAnswers takeFrom(Answers& answers);
  Answers values;
};

// Answers read ahead for the parents a route walk expects to meet (those of
// a route found before): each one's role and its own parent, as the walk
// would read them. The walk takes them only for the very element it meets.
struct ExpectedParents {
  static std::vector<desk::Accessibility::AttributeRead> reads(const std::vector<desk::Element>& ancestry);
  // The answers to reads(ancestry), in order, taken from the end of `answers`.
  static ExpectedParents takeFrom(Answers& answers, const std::vector<desk::Element>& ancestry);
  const Answers* find(const desk::Element& parent) const;
  std::vector<std::pair<desk::Element, Answers>> entries;
};

class Inspector {
 public:
  Inspector(desk::Accessibility& accessibility, core::Clock& clock) : ax_(accessibility), clock_(clock) {}

  std::optional<desk::Range> selection(const desk::Element& element);
  std::optional<desk::Range> selection(const OwnAnswers& own);
  // From the answers to selectionReads(), in order.
  static std::vector<desk::Accessibility::AttributeRead> selectionReads(const desk::Element& element);
  std::optional<desk::Range> selection(const Answers& answers);
  // A refusal reason, or nullopt when the element may receive text.
  std::optional<std::string> eligibility(const desk::Element& element);
  std::optional<std::string> eligibility(const OwnAnswers& own);
  std::optional<WriteRoute> writeRoute(const desk::Element& element);
  std::optional<WriteRoute> writeRoute(const desk::Element& element, const OwnAnswers& own,
                                       const ExpectedParents* expected = nullptr);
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
  // `settable`: whether "AXSelectedText" is settable, as asked; `parent`:
  // the element's "AXParent" when it has been read already.
  std::optional<WriteRoute> walk(const desk::Element& element, const desk::AXResult<desk::Value>& settable,
                                 std::optional<desk::AXResult<desk::Value>> parent, const ExpectedParents* expected);

  desk::Accessibility& ax_;
  core::Clock& clock_;
};

}  // namespace textrelay
