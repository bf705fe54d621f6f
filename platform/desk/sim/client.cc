#include "platform/desk/sim/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/monotonic_clock.h"
#include "core/unix_socket.h"
#include "platform/desk/sim/paste_client.h"
#include "platform/desk/sim/protocol.h"

namespace desk::sim {
namespace {

using core::Json;

// What a call may wait beyond the messaging timeouts of its requests (by
// which the daemon answers -25204), and all that a request without one, the
// first state line or a run loop's pass may wait beyond its own time: the
// daemon answers at once, so this only absorbs a loaded machine. The 8 s a
// reply could once take before the desk counted as gone were the default
// timeout of 6 s and this.
constexpr int64_t graceNanoseconds = 2'000'000'000;

// Real time: every wait here is on the daemon's socket. The clock never fails
// to read.
int64_t nowNanoseconds() { return core::MonotonicClock().nowNanoseconds().value_or(INT64_MAX); }

// Bounds on what read-ahead remembers: a run longer than the longest walk
// (two reads per parent) is remembered only in part, and past this many runs
// the memory starts afresh, so that a long-lived client stays small.
constexpr size_t longestRun = 512;
constexpr size_t rememberedRuns = 64;

AXError errorOf(const Json& reply) {
  auto it = reply.find("error");
  if (it == reply.end() || !it->is_number_integer()) return AXError::cannotComplete;
  return AXError(it->get<int32_t>());
}

Json request(const char* op, const Element& element, std::string_view attribute) {
  return Json{{"op", op},
              {"element", elementToJson(element)},
              {"attribute", attribute},
              {"timeout", element.messagingTimeoutSeconds}};
}

}  // namespace

// The observer is made on the desk with its first registrations, in the same
// write: the daemon refuses nothing at creation (as an observer is made
// without asking the application), so its answer can wait for theirs.
class Client::SimObserver final : public Observer {
 public:
  SimObserver(Client& client, uint64_t id, pid_t pid, ObserverCallback callback)
      : client_(client), id_(id), pid_(pid), callback_(std::move(callback)) {
    client_.observers_[id_] = this;
  }
  ~SimObserver() override {
    client_.observers_.erase(id_);
    // Nothing depends on the answer: notifications for an id the client no
    // longer knows are dropped on arrival.
    if (onDesk_) client_.post(Json{{"op", "releaseObserver"}, {"observer", id_}});
  }

  AXError addNotification(const Element& element, std::string_view notification) override {
    return addNotifications({{element, notification}});
  }
  AXError addNotifications(const std::vector<std::pair<Element, std::string_view>>& registrations) override {
    std::vector<Json> requests;
    if (!onDesk_) requests.push_back(Json{{"op", "observe"}, {"pid", pid_}, {"observer", id_}});
    const bool creates = !onDesk_;
    onDesk_ = true;
    for (const auto& [element, notification] : registrations) {
      requests.push_back(Json{{"op", "addNotification"},
                              {"observer", id_},
                              {"element", elementToJson(element)},
                              {"notification", notification}});
    }
    client_.endRun();
    const auto replies = client_.callAll(requests);
    for (size_t i = 0; i < replies.size(); ++i) {
      const AXError error = replies[i] ? errorOf(*replies[i]) : AXError::cannotComplete;
      if (error == AXError::success) continue;
      if (creates && i == 0) onDesk_ = false;
      return error;
    }
    return AXError::success;
  }
  void addRunLoopSource() override { onRunLoop_ = true; }
  void removeRunLoopSource() override { onRunLoop_ = false; }

  bool onRunLoop() const { return onRunLoop_; }
  void deliver(const Element& element, const std::string& name) { callback_(element, name); }

 private:
  Client& client_;
  uint64_t id_;
  pid_t pid_;
  ObserverCallback callback_;
  bool onDesk_ = false;  // the observe request has gone out
  bool onRunLoop_ = false;
};

std::unique_ptr<Client> Client::fromEnvironment() {
  const char* path = std::getenv("SIMDESK_SOCKET");
  return connect(path ? path : "");
}

std::unique_ptr<Client> Client::connect(const std::string& socketPath) {
  return std::unique_ptr<Client>(new Client(core::connectUnixSocket(socketPath)));
}

Client::Client(int fd) : fd_(fd) {
  // The daemon's first line is its state; nothing is known before it.
  const int64_t deadline = nowNanoseconds() + graceNanoseconds;
  while (fd_ >= 0 && !stateSeen_) {
    if (receive(deadline) != Received::something || (!stateSeen_ && nowNanoseconds() >= deadline)) {
      disconnect();
    }
  }
  applyPushedState();
}

Client::~Client() { disconnect(); }

void Client::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  input_.clear();
  replies_.clear();
  unwantedReplies_ = 0;
  postponed_.clear();
  postponedRequests_ = 0;
  ahead_.clear();
  pushedStates_.clear();
}

Client::Received Client::receive(int64_t deadlineNanoseconds) {
  if (fd_ < 0) return Received::failed;
  pollfd pfd{fd_, POLLIN, 0};
  int ready;
  do {
    const int64_t left = deadlineNanoseconds - nowNanoseconds();
    ready = ::poll(&pfd, 1, left > 0 ? int((left + 999'999) / 1'000'000) : 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return Received::failed;
  if (ready == 0) return Received::nothing;
  char buffer[16384];
  ssize_t count;
  do {
    count = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  } while (count < 0 && errno == EINTR);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Received::nothing;
  if (count <= 0) return Received::failed;
  if (!input_.append(std::string_view(buffer, size_t(count)))) return Received::failed;
  while (auto text = input_.next()) {
    auto line = core::parseJsonLine(*text);
    if (!line || !line->is_object()) return Received::failed;
    auto event = line->find("event");
    if (event == line->end()) {
      ++repliesArrived_;
      if (unwantedReplies_ > 0) {
        --unwantedReplies_;
      } else {
        replies_.push_back(std::move(*line));
      }
    } else if (*event == "state") {
      stateSeen_ = true;
      PushedState state{repliesArrived_, line->value("trusted", false), std::nullopt};
      const pid_t front = line->value("front", 0);
      if (front > 0) state.front = RunningApplication{front, line->value("active", false)};
      pushedStates_.push_back(std::move(state));
    } else if (*event == "notification") {
      auto element = elementFromJson(line->value("element", Json()));
      auto observer = line->find("observer");
      auto name = line->find("notification");
      if (element && observer != line->end() && observer->is_number_unsigned() && name != line->end() &&
          name->is_string()) {
        notifications_.push_back({repliesArrived_, observer->get<uint64_t>(), *element, name->get<std::string>()});
      }
    }
  }
  return Received::something;
}

void Client::catchUp() {
  // A daemon still sending after the grace is not just catching up.
  const int64_t deadline = nowNanoseconds() + graceNanoseconds;
  Received received;
  while ((received = receive(0)) == Received::something) {
    if (nowNanoseconds() >= deadline) received = Received::failed;
  }
  if (received == Received::failed) disconnect();
}

bool Client::sendLines(const std::string& lines) {
  if (fd_ < 0) return false;
  // A daemon that stops reading is gone once the grace has passed, rather
  // than holding the caller in a full socket.
  const int64_t deadline = nowNanoseconds() + graceNanoseconds;
  size_t sent = 0;
  while (sent < lines.size()) {
    const ssize_t written = ::send(fd_, lines.data() + sent, lines.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      sent += size_t(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    const int64_t left = deadline - nowNanoseconds();
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left > 0) {
      pollfd pfd{fd_, POLLOUT, 0};
      if (::poll(&pfd, 1, int((left + 999'999) / 1'000'000)) >= 0 || errno == EINTR) continue;
    }
    disconnect();
    return false;
  }
  return true;
}

void Client::post(const Json& request) {
  endRun();
  // Nothing waits for it: it goes with the next request, so that the daemon
  // wakes once for both.
  postponed_ += core::writeJson(request);
  postponed_ += '\n';
  ++postponedRequests_;
}

Client::Request Client::lineOf(const Json& request) {
  Request out{request, core::writeJson(request), 0};
  if (auto timeout = request.find("timeout"); timeout != request.end() && timeout->is_number()) {
    const double seconds = timeout->get<double>() > 0 ? timeout->get<double>() : defaultMessagingTimeoutSeconds;
    out.replyNanoseconds = int64_t(seconds * 1e9);
  }
  return out;
}

std::vector<std::optional<Json>> Client::callAll(const std::vector<Json>& requests) {
  std::vector<Request> lines;
  for (const Json& request : requests) lines.push_back(lineOf(request));
  return callLines(lines);
}

std::vector<std::optional<Json>> Client::callLines(const std::vector<Request>& requests) {
  std::vector<std::optional<Json>> replies(requests.size());
  std::string bytes = std::move(postponed_);
  postponed_.clear();
  unwantedReplies_ += std::exchange(postponedRequests_, 0);
  for (const Request& request : requests) {
    bytes += request.line;
    bytes += '\n';
  }
  if (!sendLines(bytes)) return replies;
  // The daemon answers in order, each request after the one before it, so
  // each reply is due by the timeouts of its own and every earlier request.
  int64_t due = nowNanoseconds() + graceNanoseconds;
  for (size_t i = 0; i < requests.size(); ++i) {
    due += requests[i].replyNanoseconds;
    while (replies_.empty()) {
      const Received received = receive(due);
      if (received != Received::something || (replies_.empty() && nowNanoseconds() >= due)) {
        disconnect();
        return replies;
      }
    }
    replies[i] = std::move(replies_.front());
    replies_.pop_front();
  }
  return replies;
}

AXResult<Value> Client::read(const Json& request) {
  followOtherConnections();
  if (askedFront_) {
    // Reading the frontmost application's own element follows its answer;
    // any other read may come after a look outside the desk.
    const pid_t front = *askedFront_;
    askedFront_.reset();
    if (front <= 0 || request.value("element", Json()) != elementToJson(applicationElement(front))) endRun();
  }
  const bool first = run_.empty();
  if (first) {
    Json shape = request;
    shape.erase("parameter");
    runShape_ = core::writeJson(shape);
  }
  if (!ahead_.empty()) {
    if (ahead_.front().first.message == request) {
      std::optional<Json> reply = std::move(ahead_.front().second);
      if (run_.size() < longestRun) run_.push_back(std::move(ahead_.front().first));
      ahead_.pop_front();
      return valueOf(reply);
    }
    ahead_.clear();  // the caller went another way: the rest was read for nothing
  }
  Request line = lineOf(request);
  std::vector<Request> lines;
  if (first) {
    // Taken rather than copied: the run is remembered afresh as the caller
    // makes it (endRun).
    if (auto known = runs_.find({previousRunShape_, line.line}); known != runs_.end()) {
      lines = std::move(known->second);
      runs_.erase(known);
    }
  }
  if (lines.empty()) lines.push_back(line);
  auto replies = callLines(lines);
  if (fd_ >= 0) {
    for (size_t i = 1; i < lines.size(); ++i) ahead_.emplace_back(std::move(lines[i]), std::move(replies[i]));
  }
  if (run_.size() < longestRun) run_.push_back(std::move(line));
  return valueOf(replies[0]);
}

void Client::endRun() {
  ahead_.clear();
  askedFront_.reset();
  pasteRequestsSeen_ = PasteClient::requestsMade();
  if (!afterWrite_.empty()) {
    if (afterWrites_.size() >= rememberedRuns && !afterWrites_.count(afterWrite_)) afterWrites_.clear();
    if (run_.empty()) {
      afterWrites_.erase(afterWrite_);
    } else {
      afterWrites_[afterWrite_] = run_;
    }
    afterWrite_.clear();
  }
  if (run_.empty()) return;
  RunKey key{previousRunShape_, run_.front().line};
  if (runs_.size() >= rememberedRuns && !runs_.count(key)) runs_.clear();
  previousRunShape_ = std::move(runShape_);
  runs_[std::move(key)] = std::move(run_);
  run_.clear();
}

void Client::followOtherConnections() {
  if (PasteClient::requestsMade() != pasteRequestsSeen_) endRun();
}

void Client::applyPushedState() {
  while (!pushedStates_.empty() && seen(pushedStates_.front().position)) {
    trusted_ = pushedStates_.front().trusted;
    front_ = pushedStates_.front().front;
    pushedStates_.pop_front();
  }
}

bool Client::isProcessTrusted() {
  // Trust is asked for before anything else a request does: the newest
  // state, and a fresh run after it.
  endRun();
  catchUp();
  applyPushedState();
  return fd_ >= 0 && trusted_;
}

AXResult<pid_t> Client::pid(const Element& element) {
  if (element.pid <= 0) return core::unexpected(AXError::illegalArgument);
  return element.pid;
}

AXResult<Value> Client::valueOf(const std::optional<Json>& reply) {
  if (!reply) return core::unexpected(AXError::cannotComplete);
  if (AXError error = errorOf(*reply); error != AXError::success) return core::unexpected(error);
  auto value = valueFromJson(reply->value("value", Json()));
  if (!value) return core::unexpected(AXError::cannotComplete);
  return std::move(*value);
}

AXResult<Value> Client::copyAttributeValue(const Element& element, std::string_view attribute) {
  return read(request("get", element, attribute));
}

AXResult<Value> Client::copyParameterizedAttributeValue(const Element& element, std::string_view attribute,
                                                        const Value& parameter) {
  Json message = request("getParameterized", element, attribute);
  message["parameter"] = valueToJson(parameter);
  return read(message);
}

AXResult<bool> Client::isAttributeSettable(const Element& element, std::string_view attribute) {
  auto value = read(request("settable", element, attribute));
  if (!value) return core::unexpected(value.error());
  if (const bool* flag = value->get<bool>()) return *flag;
  return core::unexpected(AXError::cannotComplete);
}

AXError Client::setAttributeValue(const Element& element, std::string_view attribute, const Value& value) {
  endRun();
  Json message = request("setValue", element, attribute);
  const std::string shape = core::writeJson(message);  // the write without its value
  message["value"] = valueToJson(value);
  std::vector<Request> lines{lineOf(message)};
  if (auto known = afterWrites_.find(shape); known != afterWrites_.end()) {
    lines.insert(lines.end(), std::make_move_iterator(known->second.begin()),
                 std::make_move_iterator(known->second.end()));
    afterWrites_.erase(known);
  }
  auto replies = callLines(lines);
  if (fd_ >= 0) {
    for (size_t i = 1; i < lines.size(); ++i) ahead_.emplace_back(std::move(lines[i]), std::move(replies[i]));
  }
  afterWrite_ = shape;
  return replies[0] ? errorOf(*replies[0]) : AXError::cannotComplete;
}

AXResult<std::unique_ptr<Observer>> Client::createObserver(pid_t pid, ObserverCallback callback) {
  endRun();
  if (pid <= 0) return core::unexpected(AXError::illegalArgument);
  if (fd_ < 0) return core::unexpected(AXError::cannotComplete);
  return std::unique_ptr<Observer>(new SimObserver(*this, nextObserver_++, pid, std::move(callback)));
}

RunLoopResult Client::runLoop(double seconds) {
  followOtherConnections();
  // A pass that may wait is after something the caller did outside the desk.
  if (seconds > 0) endRun();
  const int64_t deadline = nowNanoseconds() + int64_t(seconds * 1e9);
  // A daemon still streaming past the pass and the grace without a
  // notification for this client is not a desk any more.
  const int64_t giveUp = deadline + graceNanoseconds;
  while (true) {
    while (!notifications_.empty() && seen(notifications_.front().position)) {
      Notification next = std::move(notifications_.front());
      notifications_.pop_front();
      auto observer = observers_.find(next.observer);
      if (observer == observers_.end() || !observer->second->onRunLoop()) continue;
      observer->second->deliver(next.element, next.name);
      return RunLoopResult::handledSource;
    }
    if (fd_ < 0) return RunLoopResult::timedOut;
    // What arrives now comes after the replies read ahead: not for this pass.
    if (!ahead_.empty()) return RunLoopResult::timedOut;
    // Even a zero-second pass takes what has already arrived.
    const Received received = receive(deadline);
    const int64_t now = nowNanoseconds();
    if (received == Received::failed || (received == Received::something && now >= giveUp)) {
      disconnect();
      return RunLoopResult::timedOut;
    }
    if (received == Received::nothing && now >= deadline) return RunLoopResult::timedOut;
  }
}

std::optional<RunningApplication> Client::frontmostApplication() {
  followOtherConnections();
  // The frontmost application is what a caller checks a process it looks at
  // outside the desk against: reads after such a look must not be answered
  // before it. Whether the run goes on is up to the read that follows
  // (read()); a second question before it may follow a look.
  if (askedFront_) endRun();
  // While replies read ahead wait, what arrives now is not to be seen yet.
  if (ahead_.empty()) catchUp();
  applyPushedState();
  if (fd_ < 0) front_.reset();
  askedFront_ = front_ ? front_->pid : 0;
  return front_;
}

}  // namespace desk::sim
