#include "platform/desk/sim/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "platform/desk/sim/protocol.h"

namespace desk::sim {
namespace {

using core::Json;

constexpr double kDefaultTimeoutSeconds = 6.0;
// Beyond the messaging timeout, how long a silent daemon is waited for before
// the desk counts as gone (the protocol would be out of step otherwise).
constexpr double kDaemonGraceSeconds = 2.0;

AXError errorOf(const Json& reply) {
  auto it = reply.find("error");
  if (it == reply.end() || !it->is_number_integer()) return AXError::cannotComplete;
  return AXError(it->get<int32_t>());
}

double timeoutOf(const Element& element) {
  return element.messagingTimeoutSeconds > 0 ? element.messagingTimeoutSeconds : kDefaultTimeoutSeconds;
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
    client_.call(Json{{"op", "releaseObserver"}, {"observer", id_}}, kDefaultTimeoutSeconds);
  }

  AXError addNotification(const Element& element, std::string_view notification) override {
    auto reply = client_.call(Json{{"op", "addNotification"},
                                   {"observer", id_},
                                   {"element", elementToJson(element)},
                                   {"notification", notification}},
                              timeoutOf(element));
    return reply ? errorOf(*reply) : AXError::cannotComplete;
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

Client::~Client() { disconnect(); }

void Client::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  input_.clear();
  replies_.clear();
}

bool Client::receive(int timeoutMilliseconds) {
  pollfd pfd{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, timeoutMilliseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return false;
  if (ready == 0) return true;
  char buffer[16384];
  ssize_t count;
  do {
    count = ::read(fd_, buffer, sizeof buffer);
  } while (count < 0 && errno == EINTR);
  if (count <= 0) return false;
  input_.append(buffer, size_t(count));
  size_t start = 0;
  for (size_t newline; (newline = input_.find('\n', start)) != std::string::npos; start = newline + 1) {
    auto line = core::parseJsonLine(std::string_view(input_).substr(start, newline - start));
    if (!line || !line->is_object()) return false;
    if (!line->contains("event")) {
      replies_.push_back(std::move(*line));
      continue;
    }
    auto element = elementFromJson(line->value("element", Json()));
    auto observer = line->find("observer");
    auto name = line->find("notification");
    if (element && observer != line->end() && observer->is_number_unsigned() && name != line->end() &&
        name->is_string()) {
      notifications_.push_back({observer->get<uint64_t>(), *element, name->get<std::string>()});
    }
  }
  input_.erase(0, start);
  return true;
}

std::optional<Json> Client::call(const Json& request, double waitSeconds) {
  if (fd_ < 0) return std::nullopt;
  const std::string line = core::writeJson(request) + '\n';
  size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t written = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      disconnect();
      return std::nullopt;
    }
    sent += size_t(written);
  }
  const int64_t deadline = core::uptimeNanoseconds() + int64_t((waitSeconds + kDaemonGraceSeconds) * 1e9);
  while (replies_.empty()) {
    const int64_t left = deadline - core::uptimeNanoseconds();
    if (left <= 0 || !receive(int(left / 1000000) + 1)) {
      disconnect();
      return std::nullopt;
    }
  }
  Json reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

bool Client::isProcessTrusted() {
  auto reply = call(Json{{"op", "trusted"}}, kDefaultTimeoutSeconds);
  return reply && reply->value("value", false);
}

AXResult<pid_t> Client::pid(const Element& element) {
  if (element.pid <= 0) return core::unexpected(AXError::illegalArgument);
  return element.pid;
}

AXResult<Value> Client::valueCall(const Element& element, Json message) {
  auto reply = call(message, timeoutOf(element));
  if (!reply) return core::unexpected(AXError::cannotComplete);
  if (AXError error = errorOf(*reply); error != AXError::success) return core::unexpected(error);
  auto value = valueFromJson(reply->value("value", Json()));
  if (!value) return core::unexpected(AXError::cannotComplete);
  return std::move(*value);
}

AXResult<Value> Client::copyAttributeValue(const Element& element, std::string_view attribute) {
  return valueCall(element, request("get", element, attribute));
}

AXResult<Value> Client::copyParameterizedAttributeValue(const Element& element, std::string_view attribute,
                                                        const Value& parameter) {
  Json message = request("getParameterized", element, attribute);
  message["parameter"] = valueToJson(parameter);
  return valueCall(element, std::move(message));
}

AXResult<bool> Client::isAttributeSettable(const Element& element, std::string_view attribute) {
  auto value = valueCall(element, request("settable", element, attribute));
  if (!value) return core::unexpected(value.error());
  if (const bool* flag = value->get<bool>()) return *flag;
  return core::unexpected(AXError::cannotComplete);
}

AXError Client::setAttributeValue(const Element& element, std::string_view attribute, const Value& value) {
  Json message = request("setValue", element, attribute);
  message["value"] = valueToJson(value);
  auto reply = call(message, timeoutOf(element));
  return reply ? errorOf(*reply) : AXError::cannotComplete;
}

AXResult<std::unique_ptr<Observer>> Client::createObserver(pid_t pid, ObserverCallback callback) {
  if (pid <= 0) return core::unexpected(AXError::illegalArgument);
  auto reply = call(Json{{"op", "observe"}, {"pid", pid}}, kDefaultTimeoutSeconds);
  if (!reply) return core::unexpected(AXError::cannotComplete);
  if (AXError error = errorOf(*reply); error != AXError::success) return core::unexpected(error);
  auto id = reply->find("observer");
  if (id == reply->end() || !id->is_number_unsigned()) return core::unexpected(AXError::cannotComplete);
  return std::unique_ptr<Observer>(new SimObserver(*this, id->get<uint64_t>(), std::move(callback)));
}

RunLoopResult Client::runLoop(double seconds) {
  const int64_t deadline = core::uptimeNanoseconds() + int64_t(seconds * 1e9);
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
    const int64_t left = deadline - core::uptimeNanoseconds();
    // One look without waiting even for a zero-second pass: what has arrived counts.
    const size_t before = notifications_.size();
    if (!receive(left > 0 ? int((left + 999999) / 1000000) : 0)) {
      disconnect();
      return RunLoopResult::timedOut;
    }
    if (notifications_.size() == before && core::uptimeNanoseconds() >= deadline) return RunLoopResult::timedOut;
  }
}

std::optional<RunningApplication> Client::frontmostApplication() {
  auto reply = call(Json{{"op", "frontmost"}}, kDefaultTimeoutSeconds);
  if (!reply) return std::nullopt;
  const pid_t pid = reply->value("pid", 0);
  if (pid == 0) return std::nullopt;
  return RunningApplication{pid, reply->value("active", false)};
}

}  // namespace desk::sim
