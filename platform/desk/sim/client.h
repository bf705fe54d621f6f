// Client: the desk backend of a program, over a connection to simdesk. It is
// both the Accessibility and the Workspace of the program.
//
// One thread: the run loop is this client's connection, and notifications for
// its observers wait in the socket (and then in the client) until runLoop()
// hands them out. Without a reachable desk, or once the daemon is gone, it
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

  explicit Client(int fd) : fd_(fd) {}

  // The reply to `request`, or nullopt once the desk is unreachable. Waits at
  // most `waitSeconds` beyond what the daemon itself takes.
  std::optional<core::Json> call(const core::Json& request, double waitSeconds);
  AXResult<Value> valueCall(const Element& element, core::Json request);
  // Reads what has arrived (waiting up to `timeoutMilliseconds`, -1: forever);
  // false when the connection failed.
  bool receive(int timeoutMilliseconds);
  void disconnect();

  int fd_ = -1;
  std::string input_;
  std::deque<core::Json> replies_;
  std::deque<Notification> notifications_;
  std::map<uint64_t, SimObserver*> observers_;
};

}  // namespace desk::sim
