// simdesk: serves one simulated desktop (sim/desktop.h) to every client on a
// Unix socket (protocol in sim/protocol.h).
//
//   simdesk [--socket <path>]     default: $SIMDESK_SOCKET
//
// Prints "ready" on standard output once clients can connect, and runs until
// SIGTERM or SIGINT, when it removes the socket and exits 0. Status 64 for a
// wrong command line, 69 when the socket cannot be made.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/monotonic_clock.h"
#include "core/json.h"
#include "platform/desk/sim/desktop.h"
#include "platform/desk/sim/shared_bytes.h"

namespace {

using desk::sim::Desktop;
using desk::sim::SharedBytes;

struct Options {
  std::string socketPath;
};

// Parses the command line; an exit status when the program must stop.
std::optional<int> parseOptions(int argc, char** argv, Options& options) {
  if (const char* fromEnvironment = std::getenv("SIMDESK_SOCKET")) options.socketPath = fromEnvironment;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
      options.socketPath = argv[++i];
    } else {
      std::fprintf(stderr, "usage: simdesk [--socket <path>]\n");
      return 64;
    }
  }
  if (options.socketPath.empty() || options.socketPath.size() >= sizeof(sockaddr_un{}.sun_path)) {
    std::fprintf(stderr, "simdesk: give a socket path (--socket or SIMDESK_SOCKET) shorter than %zu bytes\n",
                 sizeof(sockaddr_un{}.sun_path));
    return 64;
  }
  return std::nullopt;
}

struct Outgoing {
  int64_t dueNanoseconds = 0;
  std::string bytes;
  std::vector<std::shared_ptr<SharedBytes>> attachments;  // descriptors that go with the first byte
};

struct Connection {
  int fd = -1;
  std::string input;
  std::deque<Outgoing> output;  // FIFO: a slow reply holds back what follows it
  std::deque<int> received;     // descriptors that arrived and no line has claimed yet
};

class Server {
 public:
  explicit Server(int listener) : listener_(listener) {}

  int run(const sigset_t& unblocked) {
    while (!stopping_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      std::vector<Desktop::ConnectionId> ids{0};
      const int64_t now = *clock_.nowNanoseconds();
      int64_t wakeAt = -1;
      for (auto& [id, connection] : connections_) {
        short events = POLLIN;
        if (!connection.output.empty()) {
          const int64_t due = connection.output.front().dueNanoseconds;
          if (due <= now) {
            events |= POLLOUT;
          } else if (wakeAt < 0 || due < wakeAt) {
            wakeAt = due;
          }
        }
        fds.push_back({connection.fd, events, 0});
        ids.push_back(id);
      }
      if (auto timer = desktop_.nextTimer(); timer && (wakeAt < 0 || *timer < wakeAt)) wakeAt = *timer;
      timespec timeout{};
      timespec* timeoutPointer = nullptr;
      if (wakeAt >= 0) {
        const int64_t wait = std::max<int64_t>(0, wakeAt - now);
        timeout = {time_t(wait / 1000000000), long(wait % 1000000000)};
        timeoutPointer = &timeout;
      }
      if (ppoll(fds.data(), fds.size(), timeoutPointer, &unblocked) < 0) {
        if (errno == EINTR) continue;
        return 70;
      }
      dispatch(desktop_.runTimers(*clock_.nowNanoseconds()));
      if (fds[0].revents & POLLIN) accept();
      for (size_t i = 1; i < fds.size(); ++i) {
        auto it = connections_.find(ids[i]);
        if (it == connections_.end()) continue;
        bool alive = true;
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) alive = readFrom(ids[i], it->second);
        if (alive) alive = flush(it->second);
        if (!alive) close(ids[i]);
      }
    }
    return 0;
  }

  static void stop(int) { stopping_ = 1; }

 private:
  void accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    Connection& connection = connections_[nextId_++] = Connection{fd, {}, {}, {}};
    send(connection, desktop_.stateEvent(), *clock_.nowNanoseconds());
  }

  bool readFrom(Desktop::ConnectionId id, Connection& connection) {
    char buffer[65536];
    std::vector<int> fds;
    const ssize_t count = desk::sim::receiveWithDescriptors(connection.fd, buffer, sizeof buffer, 0, fds);
    connection.received.insert(connection.received.end(), fds.begin(), fds.end());
    if (count == 0) return false;
    if (count < 0) return errno == EAGAIN || errno == EINTR;
    connection.input.append(buffer, size_t(count));
    size_t start = 0;
    for (size_t newline; (newline = connection.input.find('\n', start)) != std::string::npos; start = newline + 1) {
      handleLine(id, connection, std::string_view(connection.input).substr(start, newline - start));
    }
    connection.input.erase(0, start);
    return true;
  }

  void handleLine(Desktop::ConnectionId id, Connection& connection, std::string_view line) {
    auto request = core::parseJsonLine(line);
    Desktop::Outcome outcome;
    if (request) {
      // A line that carries descriptors says how many; they arrived with
      // its first byte, so they are here by its newline.
      std::vector<std::shared_ptr<SharedBytes>> received;
      const auto claimed = request->is_object() ? request->find("fds") : request->end();
      if (claimed != request->end() && claimed->is_number_unsigned()) {
        for (uint64_t i = 0; i < claimed->get<uint64_t>() && !connection.received.empty(); ++i) {
          received.push_back(SharedBytes::adopt(connection.received.front()));
          connection.received.pop_front();
        }
      }
      outcome = desktop_.handle(id, *request, std::move(received));
    } else {
      outcome.reply = core::Json{{"ok", false}, {"reason", "not JSON: " + request.error().reason}};
    }
    // Events go out before the reply, so that whoever acts on the reply finds
    // them already waiting in its socket.
    dispatch(outcome.events);
    send(connection, outcome.reply, *clock_.nowNanoseconds() + int64_t(outcome.delaySeconds * 1e9),
         std::move(outcome.attachments));
  }

  void dispatch(const std::vector<Desktop::Event>& events) {
    const int64_t now = *clock_.nowNanoseconds();
    for (const auto& event : events) {
      for (auto& [otherId, other] : connections_) {
        if (event.connection != Desktop::everyone && event.connection != otherId) continue;
        send(other, event.line, now);
        flush(other);
      }
    }
  }

  static void send(Connection& connection, const core::Json& line, int64_t due,
                   std::vector<std::shared_ptr<SharedBytes>> attachments = {}) {
    // Keeps replies in order even when an earlier one is slower.
    if (!connection.output.empty()) due = std::max(due, connection.output.back().dueNanoseconds);
    connection.output.push_back({due, core::writeJson(line) + '\n', std::move(attachments)});
  }

  // Everything that is due goes out in one write, so that a client that sent
  // several requests at once wakes once for all their replies; a line with
  // descriptors starts a write of its own, as they ride on its first byte.
  static bool flush(Connection& connection) {
    const int64_t now = *clock_.nowNanoseconds();
    while (!connection.output.empty() && connection.output.front().dueNanoseconds <= now) {
      Outgoing next{now, {}, {}};
      if (!connection.output.front().attachments.empty()) {
        next = std::move(connection.output.front());
        connection.output.pop_front();
      } else {
        while (!connection.output.empty() && connection.output.front().dueNanoseconds <= now &&
               connection.output.front().attachments.empty()) {
          next.bytes += connection.output.front().bytes;
          connection.output.pop_front();
        }
      }
      std::vector<int> fds;
      for (const auto& attachment : next.attachments) fds.push_back(attachment ? attachment->fd() : -1);
      ssize_t written = desk::sim::sendSomeWithDescriptors(connection.fd, next.bytes, fds, MSG_DONTWAIT);
      if (written < 0) {
        if (errno != EAGAIN && errno != EINTR) return false;
        written = 0;
      }
      if (size_t(written) < next.bytes.size()) {
        // The descriptors went with the first byte, if any byte went.
        if (written > 0) next.attachments.clear();
        next.bytes.erase(0, size_t(written));
        next.dueNanoseconds = now;
        connection.output.push_front(std::move(next));
        return true;
      }
    }
    return true;
  }

  void close(Desktop::ConnectionId id) {
    for (int fd : connections_.at(id).received) ::close(fd);
    ::close(connections_.at(id).fd);
    connections_.erase(id);
    desktop_.disconnected(id);
  }

  static inline volatile sig_atomic_t stopping_ = 0;
  int listener_;
  static inline core::MonotonicClock clock_;  // delays of replies are real time
  Desktop desktop_;
  std::map<Desktop::ConnectionId, Connection> connections_;
  Desktop::ConnectionId nextId_ = 1;
};

int listenOn(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(fd, 64) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (auto status = parseOptions(argc, argv, options)) return *status;

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigset_t unblocked;
  sigprocmask(SIG_BLOCK, &stopSignals, &unblocked);
  struct sigaction action {};
  action.sa_handler = Server::stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const int listener = listenOn(options.socketPath);
  if (listener < 0) {
    std::fprintf(stderr, "simdesk: cannot listen on %s: %s\n", options.socketPath.c_str(), std::strerror(errno));
    return 69;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  const int status = Server(listener).run(unblocked);
  ::unlink(options.socketPath.c_str());
  return status;
}
