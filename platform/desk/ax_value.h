// The values that cross the Accessibility interface: error codes, elements,
// ranges, text markers and attribute values. Plain values, copy them freely.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/expected.h"

namespace desk {

// The platform's Accessibility result codes, with the platform's numbers so
// that a value read from a log or a script means the same everywhere.
enum class AXError : int32_t {
  success = 0,
  failure = -25200,
  illegalArgument = -25201,
  invalidUIElement = -25202,
  invalidUIElementObserver = -25203,
  cannotComplete = -25204,  // also what a call that runs over its messaging timeout gets
  attributeUnsupported = -25205,
  actionUnsupported = -25206,
  notificationUnsupported = -25207,
  notImplemented = -25208,
  notificationAlreadyRegistered = -25209,
  notificationNotRegistered = -25210,
  apiDisabled = -25211,
  noValue = -25212,
  parameterizedAttributeUnsupported = -25213,
  notEnoughPrecision = -25214,
};

// One user-interface element of one application. Equality is identity (the
// platform's CFEqual): the messaging timeout belongs to this handle only, as it
// does to an element reference, and takes no part in comparison.
struct Element {
  pid_t pid = 0;
  uint64_t node = 0;  // 0 is the application element of `pid` (or, with pid 0, the system-wide one)
  double messagingTimeoutSeconds = 0;  // 0: the system default

  bool operator==(const Element& other) const { return pid == other.pid && node == other.node; }
};

// A range of an element's text in UTF-16 code units.
struct Range {
  int64_t location = 0;
  int64_t length = 0;
  bool operator==(const Range&) const = default;
};

// An opaque position in web content; only the application that made it can
// turn it back into an element.
struct TextMarker {
  uint64_t node = 0;
  int64_t offset = 0;
  bool operator==(const TextMarker&) const = default;
};

struct TextMarkerRange {
  TextMarker start;
  TextMarker end;
  bool operator==(const TextMarkerRange&) const = default;
};

struct Value;
using ValueList = std::vector<Value>;

// An attribute value. Strings are UTF-8, except that an unpaired UTF-16
// surrogate coming from an application is kept as its three-byte form (WTF-8),
// so that UTF-16 lengths measured on the string stay true. std::monostate is a
// successful read that gave no value.
struct Value {
  using Variant = std::variant<std::monostate, std::string, bool, int64_t, Range, Element,
                               TextMarker, TextMarkerRange, ValueList>;
  Variant data;

  Value() = default;
  template <class T>
  Value(T value) : data(std::move(value)) {}
  Value(const char* text) : data(std::string(text)) {}

  template <class T>
  const T* get() const { return std::get_if<T>(&data); }
  bool empty() const { return std::holds_alternative<std::monostate>(data); }
  bool operator==(const Value& other) const { return data == other.data; }
};

template <class T>
using AXResult = core::Expected<T, AXError>;

}  // namespace desk
