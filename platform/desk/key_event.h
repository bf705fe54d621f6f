// Keyboard events: synthetic key presses made from an event source and posted
// to one process, which handles them as if its user had typed them.
//
// Threading: one thread per KeyEvents object. Posting does not wait for the
// application: what it does with the event, and when, is its own affair.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace desk {

// Where an event source keeps its modifier and key state: a private source
// is not disturbed by what the user holds down meanwhile.
enum class EventSourceState { privateState };

// The Command key's event flag.
inline constexpr uint64_t eventFlagMaskCommand = 0x00100000;

class EventSource {
 public:
  virtual ~EventSource() = default;
};

struct KeyboardEvent {
  uint16_t virtualKey = 0;
  bool keyDown = false;
  uint64_t flags = 0;
};

class KeyEvents {
 public:
  virtual ~KeyEvents() = default;
  // Null when no source can be made.
  virtual std::unique_ptr<EventSource> createEventSource(EventSourceState state) = 0;
  // `source` may be null (an event of no source). Absent when no event can be made.
  virtual std::optional<KeyboardEvent> createKeyboardEvent(const EventSource* source, uint16_t virtualKey,
                                                           bool keyDown) = 0;
  static void setFlags(KeyboardEvent& event, uint64_t flags) { event.flags = flags; }
  virtual void postToPid(pid_t pid, const KeyboardEvent& event) = 0;
};

}  // namespace desk
