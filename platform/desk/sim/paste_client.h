// PasteClient: the pasteboard, the keyboard input sources and the key events
// of a program, over its own connection to simdesk (found as Client finds
// it). Pasteboard data travels in sealed memory files passed with the lines
// (shared_bytes.h), so reading or writing a large clipboard costs a copy,
// never an encoding.
//
// One thread. Requests go out in order on the one connection, so the
// events posted to an application reach it before any later question of
// this client is answered. Without a reachable desk it answers as a
// desktop without a pasteboard or keyboard would: no items, no layout, no
// event source, every write refused, change counts of -1.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/desk/input_source.h"
#include "platform/desk/key_event.h"
#include "platform/desk/pasteboard.h"
#include "platform/desk/sim/shared_bytes.h"

namespace desk::sim {

class PasteClient final : public Pasteboard, public InputSources, public KeyEvents {
 public:
  // The desk named by SIMDESK_SOCKET.
  static std::unique_ptr<PasteClient> fromEnvironment();
  static std::unique_ptr<PasteClient> connect(const std::string& socketPath);
  ~PasteClient() override;
  PasteClient(const PasteClient&) = delete;
  PasteClient& operator=(const PasteClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // The requests all paste clients of this process have sent so far: the
  // desk client ends a run of reads read ahead when it has moved (client.h).
  static uint64_t requestsMade();

  int64_t changeCount() override;
  std::optional<std::vector<PasteboardItem>> items() override;
  std::optional<std::string> string(std::string_view type) override;
  int64_t clearContents() override;
  int64_t prepareForNewContents(bool currentHostOnly) override;
  bool writeObjects(const std::vector<PasteboardItem>& items) override;

  std::optional<KeyboardLayout> currentKeyboardLayout() override;
  uint32_t keyboardType() override { return ansiKeyboardType; }

  std::unique_ptr<EventSource> createEventSource(EventSourceState state) override;
  std::optional<KeyboardEvent> createKeyboardEvent(const EventSource* source, uint16_t virtualKey,
                                                   bool keyDown) override;
  void postToPid(pid_t pid, const KeyboardEvent& event) override;

 private:
  explicit PasteClient(int fd);

  // The reply to `request` sent with `attachments`, and the files that came
  // with the reply; nullopt once the desk is unreachable.
  std::optional<core::Json> call(const core::Json& request, const std::vector<int>& attachments = {},
                                 std::vector<std::shared_ptr<SharedBytes>>* files = nullptr);
  int64_t countCall(const core::Json& request);
  // Takes in one more piece from the daemon, waiting for it until
  // deadlineNanoseconds of uptime; false once it is gone or late.
  bool receive(int64_t deadlineNanoseconds);
  void disconnect();

  int fd_ = -1;
  std::string input_;
  std::deque<int> descriptors_;  // arrived, not yet claimed by a reply
  size_t unwantedReplies_ = 0;   // replies still to come for posted events
  uint64_t layoutId_ = 0;
  KeyLayoutData layout_;
};

}  // namespace desk::sim
