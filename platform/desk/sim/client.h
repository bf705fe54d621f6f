// Client: the desk backend of a program, over a connection to simdesk. It is
// both the Accessibility and the Workspace of the program.
//
// One thread: the run loop is this client's connection, and notifications for
// its observers wait in the socket (and then in the client) until runLoop()
// hands them out. Trust and the frontmost application come from the state the
// daemon pushes; each question first takes in what has arrived, without a
// round trip.
//
// Reads ahead: the reads a caller makes one after another form a run, which
// a run-loop pass that waits for nothing does not end, nor a question for the
// frontmost application followed by a read of that application's element.
// When a run
// starts as one remembered from before did (after a run that began with the
// same read), all of that run's reads go to the daemon at once, and the
// caller's reads are answered from there, each only while it is the very
// read (element, timeout, attribute, parameter) remembered next. A write goes
// out together with the run that followed the same write before (the same
// element and attribute, whatever the value). The daemon answers them in
// order, as it would have answered them one by one, and what it pushed
// (state, notifications) just before a reply read ahead, which that reply's
// request may have set off, is seen only once the caller has had that reply.
// A write, an observer call, the trust question, a frontmost question
// followed by anything else, a run-loop pass that may wait, a request
// on one of the program's paste connections (paste_client.h), or a read
// other than the one expected drops what was read ahead. So a caller sees
// every read and every pushed change in its own order and after every call
// it made before it; only the reads of one run may be answered before
// something the caller looked at outside the desk (the clock, /proc) after
// the run's first read or the write before it. A service that asks for trust
// first in every request never has a run reach into the next request.
//
// Every call has one deadline for all it waits for: the messaging timeouts
// of its requests and a short grace. A daemon that misses it (silent, or
// trickling a reply byte by byte), or sends a line longer than the protocol's
// longest, is gone. Without a reachable desk, or once the daemon is gone, it
// answers as an empty desktop would to an untrusted process: nothing
// frontmost, no trust, every element call -25204.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "platform/desk/accessibility.h"
#include "platform/desk/sim/line_buffer.h"
#include "platform/desk/sim/protocol.h"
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
  // What the daemon pushed, with the number of replies that came before it
  // on the connection.
  struct Notification {
    uint64_t position;
    uint64_t observer;
    Element element;
    std::string name;
  };
  struct PushedState {
    uint64_t position;
    bool trusted;
    std::optional<RunningApplication> front;
  };

  enum class Received { failed, nothing, something };

  explicit Client(int fd);

  // A request, its line and the longest its reply may take beyond the
  // replies before it: the messaging timeout it carries (the daemon answers
  // by then). A read is matched against what was read ahead by the request
  // itself, which costs less than writing its line.
  struct Request {
    core::Json message;
    std::string line;
    int64_t replyNanoseconds = 0;
  };
  static Request lineOf(const core::Json& request);

  // The replies to several requests written at once (one round trip), each
  // nullopt once the desk is unreachable.
  std::vector<std::optional<core::Json>> callAll(const std::vector<core::Json>& requests);
  std::vector<std::optional<core::Json>> callLines(const std::vector<Request>& requests);
  // Sends a request whose reply nobody waits for, in front of the next
  // request; its reply is dropped on arrival.
  void post(const core::Json& request);
  bool sendLines(const std::string& lines);
  // A read: answered from what was read ahead when it is the read expected
  // next, else from the daemon, with this run's remembered reads after it.
  AXResult<Value> read(const core::Json& request);
  // Ends the run of reads (remembering it) and drops what was read ahead.
  void endRun();
  // Ends the run when the program has made requests on its paste
  // connections since the run began.
  void followOtherConnections();
  // Whether the caller may see what was pushed after `position` replies:
  // what came before a reply read ahead may have been set off by its request,
  // and waits until the caller has had that reply.
  bool seen(uint64_t position) const { return ahead_.empty() || position < repliesArrived_ - ahead_.size(); }
  // Applies the pushed states the caller may see by now.
  void applyPushedState();
  static AXResult<Value> valueOf(const std::optional<core::Json>& reply);
  // Takes in what the daemon sends, waiting for it until deadlineNanoseconds
  // (of uptime; a deadline already passed only takes what is there).
  Received receive(int64_t deadlineNanoseconds);
  // Takes in everything that has arrived.
  void catchUp();
  void disconnect();

  int fd_ = -1;
  bool stateSeen_ = false;
  bool trusted_ = false;
  std::optional<RunningApplication> front_;
  std::deque<PushedState> pushedStates_;  // not yet seen by the caller
  LineBuffer input_{maximumLineBytes};
  std::deque<core::Json> replies_;
  uint64_t repliesArrived_ = 0;  // every reply line so far, posted requests' too
  size_t unwantedReplies_ = 0;   // replies still to come for posted requests
  std::string postponed_;        // posted requests' lines, not sent yet
  size_t postponedRequests_ = 0;
  std::deque<Notification> notifications_;
  uint64_t pasteRequestsSeen_ = 0;
  std::map<uint64_t, SimObserver*> observers_;
  uint64_t nextObserver_ = 1;

  // Read-ahead state: runs are remembered by their first request line and
  // the first read of the run before them without its parameter, which moves
  // on between otherwise equal runs (a text range that follows the caret).
  using RunKey = std::pair<std::string, std::string>;
  std::vector<Request> run_;  // the requests of the current run
  std::string runShape_;
  std::string previousRunShape_;
  std::map<RunKey, std::vector<Request>> runs_;
  // The run of reads that followed a write, by the write without its value,
  // and the write the current run follows (empty: none).
  std::map<std::string, std::vector<Request>> afterWrites_;
  std::string afterWrite_;
  // The pid the last frontmost question answered (0: none), until the next
  // read decides whether the run goes on.
  std::optional<pid_t> askedFront_;
  std::deque<std::pair<Request, std::optional<core::Json>>> ahead_;  // (request, reply)
};

}  // namespace desk::sim
