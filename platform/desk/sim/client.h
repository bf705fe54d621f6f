// Client: the desk backend of a program, over a connection to simdesk. It is
// both the Accessibility and the Workspace of the program.
//
// One thread: the run loop is this client's connection, and notifications for
// its observers wait in the socket (and then in the client) until runLoop()
// hands them out. Trust and the frontmost application come from the state the
// daemon pushes; each question first takes in what has arrived, without a
// round trip. Without a reachable desk, or once the daemon is gone, it
// answers as an empty desktop would to an untrusted process: nothing
// frontmost, no trust, every element call -25204.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/desk/accessibility.h"
#include "platform/desk/workspace.h"

namespace desk::sim {

class Client final : public Accessibility, public Workspace {
 public:
  // The desk named by SIMDESK_SOCKET.
  static std::unique_ptr<Client> fromEnvironment();
  static std::unique_ptr<Client> connect(const std::string& socketPath);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool isProcessTrusted() override;
  Element applicationElement(pid_t pid) override { return Element{pid, 0}; }
  Element systemWideElement() override { return Element{0, 0}; }
  AXResult<pid_t> pid(const Element& element) override;
  AXResult<Value> copyAttributeValue(const Element& element, std::string_view attribute) override;
  std::vector<AXResult<Value>> copyAttributeValues(const std::vector<AttributeRead>& reads) override;
  AXResult<Value> copyParameterizedAttributeValue(const Element& element, std::string_view attribute,
                                                  const Value& parameter) override;
  AXResult<bool> isAttributeSettable(const Element& element, std::string_view attribute) override;
  AXError setAttributeValue(const Element& element, std::string_view attribute, const Value& value) override;
  AXResult<std::unique_ptr<Observer>> createObserver(pid_t pid, ObserverCallback callback) override;
  RunLoopResult runLoop(double seconds) override;

  std::optional<RunningApplication> frontmostApplication() override;

 private:
  class SimObserver;
  struct Notification {
    uint64_t observer;
    Element element;
    std::string name;
  };

  enum class Received { failed, nothing, something };

  explicit Client(int fd);

  // The reply to `request`, or nullopt once the desk is unreachable.
  std::optional<core::Json> call(const core::Json& request);
  // The replies to several requests written at once (one round trip).
  std::vector<std::optional<core::Json>> callAll(const std::vector<core::Json>& requests);
  // Sends a request whose reply nobody waits for; it is dropped on arrival.
  void post(const core::Json& request);
  bool sendLines(const std::string& lines);
  AXResult<Value> valueCall(core::Json request);
  static AXResult<Value> valueOf(const std::optional<core::Json>& reply);
  // Reads from the daemon: waitMilliseconds < 0 blocks (up to the socket's
  // receive timeout), 0 only takes what is there, > 0 waits that long.
  Received receive(int waitMilliseconds);
  // Takes in everything that has arrived.
  void catchUp();
  void disconnect();

  int fd_ = -1;
  bool stateSeen_ = false;
  bool trusted_ = false;
  std::optional<RunningApplication> front_;
  std::string input_;
  std::deque<core::Json> replies_;
  size_t unwantedReplies_ = 0;  // replies still to come for posted requests
  std::deque<Notification> notifications_;
  std::map<uint64_t, SimObserver*> observers_;
};

}  // namespace desk::sim
