#include "platform/ui/sim/simdesk_desktop_session.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/json.h"
#include "core/unix_socket.h"
#include "platform/desk/sim/protocol.h"

namespace ui::sim {

namespace {

using core::Json;

// How long the daemon may take to take in the events connection.
constexpr int acceptMilliseconds = 2000;

}  // namespace

SimdeskDesktopSession::SimdeskDesktopSession(std::string socketPath)
    : socketPath_(std::move(socketPath)), input_(desk::sim::maximumLineBytes) {
  auto control = desk::sim::Control::connect(socketPath_);
  if (control) requests_.emplace(std::move(*control));
}

SimdeskDesktopSession::~SimdeskDesktopSession() { closeEvents(); }

pid_t SimdeskDesktopSession::processID() { return getpid(); }

pid_t SimdeskDesktopSession::parentProcessID() { return getppid(); }

std::optional<std::string> SimdeskDesktopSession::applicationName(pid_t pid) {
  if (!requests_) return std::nullopt;
  const Json reply = requests_->call({{"op", "applicationName"}, {"pid", pid}});
  const auto name = reply.find("name");
  if (!reply.value("ok", false) || name == reply.end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

void SimdeskDesktopSession::openSettings(const std::string& pane) {
  if (requests_) requests_->call({{"op", "openSettings"}, {"pane", pane}});
}

void SimdeskDesktopSession::observeSuspension(std::function<void()> suspended) {
  suspended_ = std::move(suspended);
  closeEvents();
  events_ = core::connectUnixSocket(socketPath_);
  if (events_ < 0) return;
  // The daemon's first line on a connection is its state push: once it is
  // here, every later suspension reaches this connection too.
  pollfd pfd{events_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, acceptMilliseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    closeEvents();
    return;
  }
  readable_ = std::make_unique<QSocketNotifier>(events_, QSocketNotifier::Read);
  QObject::connect(readable_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
  readEvents();
}

void SimdeskDesktopSession::readEvents() {
  char buffer[4096];
  bool gone = false;
  while (!gone) {
    const ssize_t count = ::recv(events_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The desk went away, or sent a line longer than any of its own.
    gone = count <= 0 || !input_.append(std::string_view(buffer, size_t(count)));
  }
  // Lines that arrived before the desk went away still count.
  while (auto text = input_.next()) {
    auto line = core::parseJsonLine(*text);
    if (!line || !line->is_object()) continue;
    const auto event = line->find("event");
    if (event != line->end() && *event == "suspension" && suspended_) suspended_();
  }
  if (gone) closeEvents();
}

void SimdeskDesktopSession::closeEvents() {
  readable_.reset();
  if (events_ >= 0) close(events_);
  events_ = -1;
  input_.clear();
}

void SimdeskDesktopSession::exit(int status) {
  // As on the real desktop: nothing is left to write, and static destructors
  // would race the engine's threads.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace ui::sim
