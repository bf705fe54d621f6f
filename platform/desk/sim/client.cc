#include "platform/desk/sim/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/monotonic_clock.h"
#include "platform/desk/sim/protocol.h"

namespace desk::sim {
namespace {

using core::Json;

// The longest a reply may take: the system's default messaging timeout of 6 s
// (the daemon answers -25204 by then) and a grace beyond it; a daemon silent
// for longer counts as gone, since the protocol would be out of step.
constexpr int kReplyWaitSeconds = 8;

// Bounds on what read-ahead remembers: a run longer than the longest walk
// (two reads per parent) is remembered only in part, and past this many runs
// the memory starts afresh, so that a long-lived client stays small.
constexpr size_t kLongestRun = 512;
constexpr size_t kRememberedRuns = 64;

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

class Client::SimObserver final : public Observer {
 public:
  SimObserver(Client& client, uint64_t id, ObserverCallback callback)
      : client_(client), id_(id), callback_(std::move(callback)) {
    client_.observers_[id_] = this;
  }
  ~SimObserver() override {
    client_.observers_.erase(id_);
    // Nothing depends on the answer: notifications for an id the client no
    // longer knows are dropped on arrival.
    client_.post(Json{{"op", "releaseObserver"}, {"observer", id_}});
  }

  AXError addNotification(const Element& element, std::string_view notification) override {
    return addNotifications({{element, notification}});
  }
  AXError addNotifications(const std::vector<std::pair<Element, std::string_view>>& registrations) override {
    std::vector<Json> requests;
    for (const auto& [element, notification] : registrations) {
      requests.push_back(Json{{"op", "addNotification"},
                              {"observer", id_},
                              {"element", elementToJson(element)},
                              {"notification", notification}});
    }
    client_.endRun();
    for (const auto& reply : client_.callAll(requests)) {
      const AXError error = reply ? errorOf(*reply) : AXError::cannotComplete;
      if (error != AXError::success) return error;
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
  ObserverCallback callback_;
  bool onRunLoop_ = false;
};

std::unique_ptr<Client> Client::fromEnvironment() {
  const char* path = std::getenv("SIMDESK_SOCKET");
  return connect(path ? path : "");
}

std::unique_ptr<Client> Client::connect(const std::string& socketPath) {
  sockaddr_un address{};
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return std::unique_ptr<Client>(new Client(-1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unique_ptr<Client>(new Client(-1));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    ::close(fd);
    return std::unique_ptr<Client>(new Client(-1));
  }
  return std::unique_ptr<Client>(new Client(fd));
}

Client::Client(int fd) : fd_(fd) {
  if (fd_ < 0) return;
  const timeval wait{kReplyWaitSeconds, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // The daemon's first line is its state; nothing is known before it.
  while (fd_ >= 0 && !stateSeen_) {
    if (receive(-1) != Received::something) disconnect();
  }
}

Client::~Client() { disconnect(); }

void Client::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  input_.clear();
  replies_.clear();
  unwantedReplies_ = 0;
  ahead_.clear();
}

Client::Received Client::receive(int waitMilliseconds) {
  if (fd_ < 0) return Received::failed;
  if (waitMilliseconds > 0) {
    pollfd pfd{fd_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&pfd, 1, waitMilliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return Received::failed;
    if (ready == 0) return Received::nothing;
  }
  char buffer[16384];
  ssize_t count;
  do {
    count = ::recv(fd_, buffer, sizeof buffer, waitMilliseconds == 0 ? MSG_DONTWAIT : 0);
  } while (count < 0 && errno == EINTR);
  if (count < 0 && waitMilliseconds == 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Received::nothing;
  if (count <= 0) return Received::failed;  // closed, or silent past the receive timeout
  input_.append(buffer, size_t(count));
  size_t start = 0;
  for (size_t newline; (newline = input_.find('\n', start)) != std::string::npos; start = newline + 1) {
    auto line = core::parseJsonLine(std::string_view(input_).substr(start, newline - start));
    if (!line || !line->is_object()) return Received::failed;
    auto event = line->find("event");
    if (event == line->end()) {
      if (unwantedReplies_ > 0) {
        --unwantedReplies_;
      } else {
        replies_.push_back(std::move(*line));
      }
    } else if (*event == "state") {
      stateSeen_ = true;
      trusted_ = line->value("trusted", false);
      const pid_t front = line->value("front", 0);
      front_.reset();
      if (front > 0) front_ = RunningApplication{front, line->value("active", false)};
    } else if (*event == "notification") {
      auto element = elementFromJson(line->value("element", Json()));
      auto observer = line->find("observer");
      auto name = line->find("notification");
      if (element && observer != line->end() && observer->is_number_unsigned() && name != line->end() &&
          name->is_string()) {
        notifications_.push_back({observer->get<uint64_t>(), *element, name->get<std::string>()});
      }
    }
  }
  input_.erase(0, start);
  return Received::something;
}

void Client::catchUp() {
  Received received;
  while ((received = receive(0)) == Received::something) {
  }
  if (received == Received::failed) disconnect();
}

bool Client::sendLines(const std::string& lines) {
  if (fd_ < 0) return false;
  size_t sent = 0;
  while (sent < lines.size()) {
    const ssize_t written = ::send(fd_, lines.data() + sent, lines.size() - sent, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      disconnect();
      return false;
    }
    sent += size_t(written);
  }
  return true;
}

void Client::post(const Json& request) {
  endRun();
  if (sendLines(core::writeJson(request) + '\n')) ++unwantedReplies_;
}

std::vector<std::optional<Json>> Client::callAll(const std::vector<Json>& requests) {
  std::vector<std::string> lines;
  for (const Json& request : requests) lines.push_back(core::writeJson(request));
  return callLines(lines);
}

std::vector<std::optional<Json>> Client::callLines(const std::vector<std::string>& lines) {
  std::vector<std::optional<Json>> replies(lines.size());
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += line;
    bytes += '\n';
  }
  if (!sendLines(bytes)) return replies;
  for (auto& reply : replies) {
    while (replies_.empty()) {
      if (receive(-1) != Received::something) {
        disconnect();
        return replies;
      }
    }
    reply = std::move(replies_.front());
    replies_.pop_front();
  }
  return replies;
}

AXResult<Value> Client::read(const Json& request) {
  std::string line = core::writeJson(request);
  if (!ahead_.empty()) {
    if (ahead_.front().first == line) {
      std::optional<Json> reply = std::move(ahead_.front().second);
      ahead_.pop_front();
      if (run_.size() < kLongestRun) run_.push_back(std::move(line));
      return valueOf(reply);
    }
    ahead_.clear();  // the caller went another way: the rest was read for nothing
  }
  std::vector<std::string> lines;
  if (run_.empty()) {
    Json shape = request;
    shape.erase("parameter");
    runShape_ = core::writeJson(shape);
    if (auto known = runs_.find({previousRunShape_, line}); known != runs_.end()) lines = known->second;
  }
  if (lines.empty()) lines.push_back(line);
  auto replies = callLines(lines);
  for (size_t i = 1; i < lines.size(); ++i) ahead_.emplace_back(std::move(lines[i]), std::move(replies[i]));
  if (run_.size() < kLongestRun) run_.push_back(std::move(line));
  return valueOf(replies[0]);
}

void Client::endRun() {
  ahead_.clear();
  if (run_.empty()) return;
  RunKey key{previousRunShape_, run_.front()};
  if (runs_.size() >= kRememberedRuns && !runs_.count(key)) runs_.clear();
  previousRunShape_ = std::move(runShape_);
  runs_[std::move(key)] = std::move(run_);
  run_.clear();
}

std::optional<Json> Client::call(const Json& request) { return std::move(callAll({request})[0]); }

bool Client::isProcessTrusted() {
  endRun();
  catchUp();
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
  message["value"] = valueToJson(value);
  auto reply = call(message);
  return reply ? errorOf(*reply) : AXError::cannotComplete;
}

AXResult<std::unique_ptr<Observer>> Client::createObserver(pid_t pid, ObserverCallback callback) {
  endRun();
  if (pid <= 0) return core::unexpected(AXError::illegalArgument);
  auto reply = call(Json{{"op", "observe"}, {"pid", pid}});
  if (!reply) return core::unexpected(AXError::cannotComplete);
  if (AXError error = errorOf(*reply); error != AXError::success) return core::unexpected(error);
  auto id = reply->find("observer");
  if (id == reply->end() || !id->is_number_unsigned()) return core::unexpected(AXError::cannotComplete);
  return std::unique_ptr<Observer>(new SimObserver(*this, id->get<uint64_t>(), std::move(callback)));
}

RunLoopResult Client::runLoop(double seconds) {
  endRun();
  // Real time: the wait is on the daemon's socket.
  core::MonotonicClock clock;
  const int64_t deadline = *clock.nowNanoseconds() + int64_t(seconds * 1e9);
  while (true) {
    while (!notifications_.empty()) {
      Notification next = std::move(notifications_.front());
      notifications_.pop_front();
      auto observer = observers_.find(next.observer);
      if (observer == observers_.end() || !observer->second->onRunLoop()) continue;
      observer->second->deliver(next.element, next.name);
      return RunLoopResult::handledSource;
    }
    if (fd_ < 0) return RunLoopResult::timedOut;
    const int64_t left = deadline - *clock.nowNanoseconds();
    // Even a zero-second pass takes what has already arrived.
    const Received received = receive(left > 0 ? int((left + 999999) / 1000000) : 0);
    if (received == Received::failed) {
      disconnect();
      return RunLoopResult::timedOut;
    }
    if (received == Received::nothing && *clock.nowNanoseconds() >= deadline) return RunLoopResult::timedOut;
  }
}

std::optional<RunningApplication> Client::frontmostApplication() {
  endRun();
  catchUp();
  return fd_ >= 0 ? front_ : std::nullopt;
}

}  // namespace desk::sim
