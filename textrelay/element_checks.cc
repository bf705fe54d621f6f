#include "textrelay/element_checks.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "textrelay/limits.h"

namespace textrelay {
namespace {

using desk::AXError;
using desk::Element;
using desk::Range;
using desk::Value;

constexpr int64_t routeBudgetNanoseconds = 500'000'000;
constexpr int64_t caretBudgetNanoseconds = 250'000'000;
constexpr double walkTimeoutSeconds = 0.1;

bool validRange(const Range& range) {
  return range.location >= 0 && range.length >= 0 && range.length <= INT64_MAX - range.location;
}

bool contains(const std::vector<Element>& elements, const Element& element) {
  return std::find(elements.begin(), elements.end(), element) != elements.end();
}

}  // namespace

std::optional<std::string> Inspector::stringAttribute(const Element& element, const char* attribute) {
  auto value = ax_.copyAttributeValue(element, attribute);
  if (!value || !value->get<std::string>()) return std::nullopt;
  return *value->get<std::string>();
}

std::optional<Element> Inspector::elementAttribute(const Element& element, const char* attribute) {
  auto value = ax_.copyAttributeValue(element, attribute);
  if (!value || !value->get<Element>()) return std::nullopt;
  return *value->get<Element>();
}

std::optional<Range> Inspector::selection(const Element& element) {
  auto single = ax_.copyAttributeValue(element, "AXSelectedTextRange");
  if (!single || !single->get<Range>() || !validRange(*single->get<Range>())) return std::nullopt;
  const Range range = *single->get<Range>();
  auto all = ax_.copyAttributeValue(element, "AXSelectedTextRanges");
  if (!all || all->empty()) return range;
  const desk::ValueList* list = all->get<desk::ValueList>();
  if (!list || list->size() != 1 || !(*list)[0].get<Range>() || *(*list)[0].get<Range>() != range) {
    return std::nullopt;  // several selections, or one that disagrees with the single range
  }
  return range;
}

std::optional<std::string> Inspector::eligibility(const Element& element) {
  const std::string metadata = "unsupported-metadata";
  auto roleValue = ax_.copyAttributeValue(element, "AXRole");
  if (!roleValue || !roleValue->get<std::string>()) return metadata;
  const std::string role = *roleValue->get<std::string>();
  for (const char* attribute : {"AXSubrole", "AXProtectedContent", "AXEnabled"}) {
    const bool enabled = std::string_view(attribute) == "AXEnabled";
    auto value = ax_.copyAttributeValue(element, attribute);
    if (!value) {
      if (value.error() == AXError::attributeUnsupported) continue;
      if (value.error() == AXError::noValue && !enabled) continue;
      return metadata;
    }
    if (value->empty()) return metadata;
    if (std::string_view(attribute) == "AXSubrole") {
      const std::string* subrole = value->get<std::string>();
      if (!subrole) return metadata;
      if (*subrole == "AXSecureTextField") return std::string("secure-target");
      continue;
    }
    const bool* flag = value->get<bool>();
    if (!flag) return metadata;
    if (!enabled && *flag) return std::string("secure-target");
    if (enabled && !*flag) return std::string("not-editable");
  }
  if (listed(textRoles, role)) return std::nullopt;
  return std::string("unsupported-role");
}

std::optional<WriteRoute> Inspector::valueRule(const Element& element, std::vector<Element> ancestry) {
  auto settable = ax_.isAttributeSettable(element, "AXValue");
  if (!settable || !*settable) return std::nullopt;
  return WriteRoute{WriteCapability::paste, std::move(ancestry)};
}

std::optional<WriteRoute> Inspector::writeRoute(const Element& element) {
  auto pid = ax_.pid(element);
  if (!pid || *pid <= 0) return std::nullopt;
  bool selectedTextSettable = false;
  if (auto settable = ax_.isAttributeSettable(element, "AXSelectedText")) {
    selectedTextSettable = *settable;
  } else if (settable.error() != AXError::attributeUnsupported) {
    return std::nullopt;
  }
  const int64_t deadline = now() + routeBudgetNanoseconds;
  std::vector<Element> ancestry{element};
  Element current = element;
  for (int step = 0; step < maximumAncestry; ++step) {
    if (passed(deadline)) return std::nullopt;
    auto parent = elementAttribute(current, "AXParent");
    if (!parent || contains(ancestry, *parent)) return std::nullopt;
    desk::Accessibility::setMessagingTimeout(*parent, walkTimeoutSeconds);
    auto parentPid = ax_.pid(*parent);
    if (!parentPid || *parentPid != *pid) return std::nullopt;
    auto role = stringAttribute(*parent, "AXRole");
    if (!role || passed(deadline)) return std::nullopt;
    ancestry.push_back(*parent);
    if (*role == "AXWebArea") return valueRule(element, std::move(ancestry));
    if (*role == "AXApplication") {
      if (!(*parent == ax_.applicationElement(*pid))) return std::nullopt;
      if (selectedTextSettable) return WriteRoute{WriteCapability::direct, std::move(ancestry)};
      return valueRule(element, std::move(ancestry));
    }
    current = *parent;
  }
  return std::nullopt;
}

bool Inspector::matches(const WriteRoute& route, const WriteRoute& other) {
  return route.capability == other.capability && route.ancestry == other.ancestry;
}

bool Inspector::editable(Element element, int64_t deadline) {
  desk::Accessibility::setMessagingTimeout(element, walkTimeoutSeconds);
  auto role = stringAttribute(element, "AXRole");
  return role && listed(textRoles, *role) && !passed(deadline);
}

std::optional<Element> Inspector::caretField(Element root, pid_t pid) {
  const int64_t deadline = now() + caretBudgetNanoseconds;
  desk::Accessibility::setMessagingTimeout(root, walkTimeoutSeconds);
  auto markers = ax_.copyAttributeValue(root, "AXSelectedTextMarkerRange");
  if (!markers || !markers->get<desk::TextMarkerRange>()) return std::nullopt;
  const desk::TextMarker start = markers->get<desk::TextMarkerRange>()->start;
  if (passed(deadline)) return std::nullopt;
  auto caretValue = ax_.copyParameterizedAttributeValue(root, "AXUIElementForTextMarker", Value{start});
  if (!caretValue || !caretValue->get<Element>()) return std::nullopt;
  Element caret = *caretValue->get<Element>();
  auto caretPid = ax_.pid(caret);
  if (!caretPid || *caretPid != pid || caret == root) return std::nullopt;

  desk::Accessibility::setMessagingTimeout(caret, walkTimeoutSeconds);
  std::vector<Element> ancestry{caret};
  bool metRoot = false;
  for (int step = 0; step < maximumAncestry && !metRoot; ++step) {
    if (passed(deadline)) return std::nullopt;
    auto parent = elementAttribute(ancestry.back(), "AXParent");
    if (!parent) return std::nullopt;
    auto parentPid = ax_.pid(*parent);
    if (!parentPid || *parentPid != pid || contains(ancestry, *parent)) return std::nullopt;
    if (*parent == root) {
      metRoot = true;
    } else {
      desk::Accessibility::setMessagingTimeout(*parent, walkTimeoutSeconds);
      ancestry.push_back(*parent);
    }
  }
  if (!metRoot) return std::nullopt;

  std::optional<size_t> candidate;
  if (auto ancestor = elementAttribute(caret, "AXEditableAncestor")) {
    auto entry = std::find(ancestry.begin(), ancestry.end(), *ancestor);
    if (entry != ancestry.end() && editable(*entry, deadline)) candidate = size_t(entry - ancestry.begin());
  }
  for (size_t i = 0; !candidate && i < ancestry.size(); ++i) {
    desk::Accessibility::setMessagingTimeout(ancestry[i], walkTimeoutSeconds);
    auto role = stringAttribute(ancestry[i], "AXRole");
    if (role && listed(textRoles, *role)) {
      if (passed(deadline)) return std::nullopt;  // a match after the deadline does not count
      candidate = i;
    }
  }
  if (!candidate) return std::nullopt;

  for (size_t i = 0; i <= *candidate; ++i) {
    for (const char* attribute : {"AXSubrole", "AXProtectedContent"}) {
      auto value = ax_.copyAttributeValue(ancestry[i], attribute);
      if (!value && (value.error() == AXError::noValue || value.error() == AXError::attributeUnsupported)) continue;
      if (!value || value->empty() || passed(deadline)) return std::nullopt;
      const std::string* subrole = value->get<std::string>();
      const bool* flag = value->get<bool>();
      if ((subrole && *subrole == "AXSecureTextField") || (flag && *flag)) return ancestry[i];
    }
  }
  return ancestry[*candidate];
}

}  // namespace textrelay
