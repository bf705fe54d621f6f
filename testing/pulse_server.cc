/*
 * Runs a pulseaudio daemon in a temporary folder and feeds its null sink with tones from pacat
 * processes. start() makes the folder, spawns the daemon with a filtered environment and polls its
 * socket until a connection succeeds. playTone() writes a sample file into the same folder and
 * spawns a player whose pid is remembered. Socket, logs and samples all live in that folder, so
 * the destructor removes it only after stopping and reaping the players and the daemon.
 */
#include "testing/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>

extern char** environ;

namespace testbed {

namespace {

constexpr auto readyTimeout = std::chrono::seconds(30);

// The environment of this process minus what would lead the child to another
// server, a display or a session bus, plus `extra`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    bool drop = false;
    // Entries ending in = match one variable exactly, while PULSE_ is a prefix: PULSE_SERVER=x and
    // PULSE_SINK=x are both dropped, HOMEPAGE=x stays.
    for (std::string_view name : {"PULSE_", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=",
                                  "HOME=", "XDG_CONFIG_HOME="}) {
      if (text.starts_with(name)) drop = true;
    }
    if (!drop) result.emplace_back(text);
  }
  // Added after the filter, so the callers' own PULSE_ and HOME entries are kept and have no
  // inherited twin before them.
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// Starts `program` (looked up on the PATH) with stdout and stderr sent to
// `logPath`, stdin from /dev/null.
core::Expected<pid_t, std::string> spawn(const std::vector<std::string>& arguments,
                                         const std::vector<std::string>& environment,
                                         const std::string& logPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order added: descriptor 1 must already be the log when it is copied to
  // 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  // The pointer arrays borrow the strings' storage, so both vectors must stay unchanged until
  // posix_spawnp returns.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return core::unexpected(arguments[0] + ": " + std::strerror(rc));
  return pid;
}

// Sends the signal, then polls every 5 ms until the child is reaped, so no zombie is left. A pid
// of 0 or below is ignored, because kill() would take it for a group or for every process it may
// signal.
void stopProcess(pid_t pid, int signal) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  // A daemon that ignores SIGTERM gets SIGKILL after a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // An error other than EINTR, such as ECHILD for a child already reaped, means there is nothing
    // left to wait for.
    if (done == pid || (done < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Tests readiness by a real connection, since the socket file can exist before the daemon listens
// on it.
bool accepts(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

std::string logTail(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

PulseServer::PulseServer(std::string folder) : folder_(std::move(folder)) {
  server_ = "unix:" + folder_ + "/native";
}

core::Expected<std::unique_ptr<PulseServer>, std::string> PulseServer::start() {
  // /tmp rather than TMPDIR: the socket's path must fit a sockaddr_un.
  char pattern[] = "/tmp/companions-pulse-XXXXXX";
  if (!mkdtemp(pattern)) return core::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  // Owns the folder from here on: the early returns below run the destructor, which stops a daemon
  // already started and removes the folder.
  std::unique_ptr<PulseServer> server(new PulseServer(pattern));
  const std::string& folder = server->folder_;
  for (const char* sub : {"/run", "/state", "/config"}) std::filesystem::create_directory(folder + sub);
  const std::string socketPath = folder + "/native";
  const std::string logPath = folder + "/daemon.log";
  auto pid = spawn(
      {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
       "--no-cpu-limit=yes", "--realtime=no", "--high-priority=no", "--log-target=stderr",
       "-L", "module-null-sink sink_name=companions rate=48000 channels=2",
       "-L", "module-native-protocol-unix socket=" + socketPath + " auth-anonymous=1"},
      childEnvironment({"PULSE_RUNTIME_PATH=" + folder + "/run", "PULSE_STATE_PATH=" + folder + "/state",
                        "XDG_RUNTIME_DIR=" + folder + "/run", "XDG_CONFIG_HOME=" + folder + "/config",
                        "HOME=" + folder}),
      logPath);
  if (!pid) return core::unexpected(pid.error());
  server->pid_ = *pid;
  const auto deadline = std::chrono::steady_clock::now() + readyTimeout;
  while (!accepts(socketPath)) {
    int status = 0;
    if (waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
      // waitpid has reaped the daemon and its pid may be reused; -1 keeps the destructor from
      // signalling it.
      server->pid_ = -1;
      // Here and below, the log is read into the error before the server object is destroyed and
      // its folder removed.
      return core::unexpected("pulseaudio ended before it was ready:\n" + logTail(logPath));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return core::unexpected("pulseaudio was not ready in time:\n" + logTail(logPath));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return server;
}

PulseServer::~PulseServer() {
  for (pid_t player : players_) stopProcess(player, SIGTERM);
  stopProcess(pid_, SIGTERM);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

core::Expected<pid_t, std::string> PulseServer::playTone(double frequencyHertz, double seconds) {
  // The count of players names the file, so a tone still playing keeps its own samples; after a
  // failed spawn the number is used again.
  const std::string tonePath = folder_ + "/tone-" + std::to_string(players_.size()) + ".raw";
  {
    std::ofstream out(tonePath, std::ios::binary);
    const auto frames = static_cast<int64_t>(seconds * 48000);
    for (int64_t i = 0; i < frames; ++i) {
      // Half of full scale, cut to an integer. At 1000 Hz a period is 48 frames: frame 0 gives 0,
      // frame 12 gives 16383, frame 36 gives -16383.
      const auto value = static_cast<int16_t>(16383 * std::sin(2 * std::numbers::pi * frequencyHertz * i / 48000));
      out.write(reinterpret_cast<const char*>(&value), 2);
      out.write(reinterpret_cast<const char*>(&value), 2);
    }
    if (!out) return core::unexpected("cannot write " + tonePath);
  }
  auto pid = spawn({"pacat", "--server=" + server_, "--playback", "--raw", "--format=s16le", "--rate=48000",
                    "--channels=2", "--device=companions", tonePath},
                   childEnvironment({"HOME=" + folder_, "XDG_CONFIG_HOME=" + folder_ + "/config"}),
                   folder_ + "/player.log");
  // A player that finishes by itself stays a zombie until the destructor reaps it.
  if (pid) players_.push_back(*pid);
  return pid;
}

void PulseServer::kill() {
  stopProcess(pid_, SIGKILL);
  pid_ = -1;
}

}  // namespace testbed
