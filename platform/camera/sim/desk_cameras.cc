#include "platform/camera/sim/desk_cameras.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/camera/sim/camera_wire.h"
#include "platform/camera/sim/sim_camera_system.h"

namespace camera::sim {

namespace {

// Generous for a daemon on a loaded machine, short enough that a stuck one
// does not hold up a prompt for long.
constexpr int answerTimeoutSeconds = 5;

// One request on a connection of its own, and its reply (the daemon's event
// lines skipped); nullopt when simdesk cannot be reached or does not answer.
std::optional<core::Json> ask(const std::string& socketPath, const core::Json& request) {
  sockaddr_un address{};
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return std::nullopt;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  const timeval timeout{answerTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  std::optional<core::Json> reply;
  const std::string line = core::writeJson(request) + '\n';
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    std::string input;
    while (!reply) {
      const size_t newline = input.find('\n');
      if (newline == std::string::npos) {
        char buffer[4096];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        input.append(buffer, static_cast<size_t>(count));
        continue;
      }
      auto parsed = core::parseJsonLine(std::string_view(input).substr(0, newline));
      input.erase(0, newline + 1);
      if (!parsed) break;
      if (!parsed->contains("event")) reply = std::move(*parsed);
    }
  }
  close(fd);
  return reply;
}

class DeskAuthorization final : public Authorization {
 public:
  explicit DeskAuthorization(std::string socketPath) : socketPath_(std::move(socketPath)) {}

  AuthorizationStatus authorizationStatus(MediaKind kind) override {
    auto reply = ask(socketPath_, {{"op", "authorizationStatus"}, {"media", mediaName(kind)}});
    if (!reply || !reply->value("ok", false) || !(*reply)["status"].is_string()) return AuthorizationStatus::denied;
    return statusFromName((*reply)["status"].get<std::string>()).value_or(AuthorizationStatus::denied);
  }

  void requestAccess(MediaKind kind, std::function<void(bool granted)> done) override {
    auto reply = ask(socketPath_, {{"op", "requestAccess"}, {"media", mediaName(kind)}});
    const bool granted = reply && reply->value("ok", false) && reply->value("granted", false);
    done(granted);
  }

 private:
  std::string socketPath_;
};

}  // namespace

std::unique_ptr<CameraSystem> camerasFromDesk(const std::string& socketPath) {
  std::vector<SyntheticCamera> cameras;
  if (auto reply = ask(socketPath, {{"op", "cameraList"}}); reply && (*reply)["cameras"].is_array()) {
    // The daemon checked each entry when it was set; one it cannot have sent is left out.
    for (const auto& entry : (*reply)["cameras"]) {
      if (auto camera = cameraFromJson(entry)) cameras.push_back(std::move(*camera));
    }
  }
  return std::make_unique<SimCameraSystem>(std::move(cameras), std::make_shared<DeskAuthorization>(socketPath));
}

std::unique_ptr<CameraSystem> camerasFromEnvironment() {
  const char* path = std::getenv("SIMDESK_SOCKET");
  return camerasFromDesk(path ? path : "");
}

}  // namespace camera::sim
