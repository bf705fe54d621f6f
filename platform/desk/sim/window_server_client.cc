/*
 * Asks the simulated desk about its screens, windows and displays by sending one JSON line per
 * question over a Unix socket and turning the reply line into typed values. Each request goes
 * through call() to exchange(), which connects when no socket is open, sends the line and reads
 * until a line that is no event arrives. The socket and the bytes not yet parsed are kept from
 * call to call, and a failed exchange discards both together. Nothing matches a reply to its
 * request but their order, so one exchange must end before the next begins.
 */
#include "platform/desk/sim/window_server_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "core/monotonic_clock.h"

namespace desk::sim {
namespace {

// Real time: the waits are on the desk's socket.
core::MonotonicClock realClock;
// Deadlines are compared with this clock, so callers must take theirs from the same monotonic
// time, not from the time of day.
int64_t now() { return *realClock.nowNanoseconds(); }

using core::Json;

// A reply longer than this is no reply of the desk's: 1,025 window entries
// take about 100 KiB.
constexpr size_t maximumReplyBytes = 16 << 20;

std::optional<double> number(const Json& json) {
  if (!json.is_number()) return std::nullopt;
  return json.get<double>();
}

std::optional<int64_t> integer(const Json& json) {
  // nlohmann counts unsigned numbers as integers too, so this test has to come first: 2^63 would
  // otherwise pass the next one and turn negative in the conversion.
  if (json.is_number_unsigned() && json.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  if (!json.is_number_integer()) return std::nullopt;
  return json.get<int64_t>();
}

std::optional<uint64_t> unsignedInteger(const Json& json) {
  if (json.is_number_unsigned()) return json.get<uint64_t>();
  // A Json built from a plain int holds even a positive number as signed. A negative one gives
  // nothing instead of wrapping to a huge value.
  if (json.is_number_integer() && json.get<int64_t>() >= 0) return uint64_t(json.get<int64_t>());
  return std::nullopt;
}

std::optional<geometry::Rect> rectFromArray(const Json& json) {
  // An absent field reaches this as null, which is no array, so callers need no separate test for
  // it.
  if (!json.is_array() || json.size() != 4) return std::nullopt;
  double values[4];
  for (size_t i = 0; i < 4; ++i) {
    auto value = number(json[i]);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  return geometry::Rect(values[0], values[1], values[2], values[3]);
}

// A window-list bounds dictionary, read as the window server's own
// dictionary-to-rectangle conversion does: all four numbers or nothing.
std::optional<geometry::Rect> rectFromBounds(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  double values[4];
  const char* keys[4] = {"X", "Y", "Width", "Height"};
  for (size_t i = 0; i < 4; ++i) {
    auto it = json.find(keys[i]);
    if (it == json.end()) return std::nullopt;
    auto value = number(*it);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  return geometry::Rect(values[0], values[1], values[2], values[3]);
}

// A field read without nlohmann's throwing conversions: a desk that sends the
// wrong type gets the default.
bool flag(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Judges each field by itself: a bad one stays unset and the others are kept. Something that is no
// object becomes a blank entry, so the list keeps its length and positions.
WindowListEntry entryFrom(const Json& json) {
  WindowListEntry entry;
  if (!json.is_object()) return entry;
  if (auto it = json.find("layer"); it != json.end()) {
    auto layer = integer(*it);
    // The range is checked before narrowing, because a cast would make a false layer: 1 << 40
    // would become 0.
    if (layer && *layer >= std::numeric_limits<int32_t>::min() && *layer <= std::numeric_limits<int32_t>::max()) {
      entry.layer = int32_t(*layer);
    }
  }
  if (auto it = json.find("number"); it != json.end()) entry.number = integer(*it);
  if (auto it = json.find("bounds"); it != json.end()) entry.bounds = rectFromBounds(*it);
  if (auto it = json.find("owner"); it != json.end()) {
    auto owner = integer(*it);
    // Zero and negative numbers name no single process, so they leave the owner unset.
    if (owner && *owner > 0 && *owner <= std::numeric_limits<pid_t>::max()) entry.ownerPid = pid_t(*owner);
  }
  return entry;
}

}  // namespace

// Does not connect; the first request does. The pid is only sent along with requests about a
// process's own windows.
WindowServerClient::WindowServerClient(std::string socketPath, pid_t pid)
    : socketPath_(std::move(socketPath)), pid_(pid) {}

WindowServerClient::~WindowServerClient() { disconnect(); }

void WindowServerClient::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Half a reply left here would be read as the start of the first line on the next connection.
  input_.clear();
}

bool WindowServerClient::wait(short events, int64_t deadlineNs) {
  while (true) {
    const int64_t left = deadlineNs - now();
    // Checked before polling, so bytes that are already waiting cannot carry a call past its
    // deadline.
    if (left <= 0) return false;
    pollfd pfd{fd_, events, 0};
    // Rounded up to whole milliseconds: 400,000 ns left becomes 1 ms, where rounding down would
    // give 0 and end the wait early. A call may thus end up to a millisecond late.
    const int ready = ::poll(&pfd, 1, int((left + 999999) / 1000000));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    return true;  // readiness or an error condition; the next read or write tells which
  }
}

// Expects no open socket, as it overwrites the descriptor. On failure it leaves none behind.
bool WindowServerClient::connect(int64_t deadlineNs) {
  sockaddr_un address{};
  // The path needs room for its closing zero byte, which the copy below includes; hence a length
  // equal to the array's size is refused.
  if (socketPath_.empty() || socketPath_.size() >= sizeof address.sun_path) return false;
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  // A listener with a full backlog makes a non-blocking connect say EAGAIN;
  // it is tried again until the deadline.
  while (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    if (errno == EINTR) continue;
    // Other errors, such as a missing socket file, fail at once instead of being retried until the
    // deadline.
    if (errno != EAGAIN || now() >= deadlineNs) {
      disconnect();
      return false;
    }
    ::usleep(1000);
  }
  return true;
}

std::optional<Json> WindowServerClient::exchange(const std::string& line, int64_t deadlineNs) {
  if (fd_ < 0 && !connect(deadlineNs)) return std::nullopt;
  size_t sent = 0;
  while (sent < line.size()) {
    // This relies on the socket being non-blocking: a full buffer gives EAGAIN and leads to a
    // bounded wait. MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that could
    // end the process.
    const ssize_t written = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (written > 0) {
      sent += size_t(written);
    } else if (written < 0 && errno == EINTR) {
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLOUT, deadlineNs)) {
    } else {
      // Part of the line may be out already, and a further request on this connection would be
      // glued to that fragment. The request is not sent again within this call.
      disconnect();
      return std::nullopt;
    }
  }
  // Buffered lines are used up before more is read, since one read can bring events behind a reply
  // and those stay in the buffer for the next exchange.
  while (true) {
    // Event lines (the desk's state pushes) are for the Accessibility client.
    for (size_t newline; (newline = input_.find('\n')) != std::string::npos;) {
      auto parsed = core::parseJsonLine(std::string_view(input_).substr(0, newline));
      input_.erase(0, newline + 1);
      if (!parsed || !parsed->is_object()) {
        disconnect();
        return std::nullopt;
      }
      // Any object without "event" counts as the reply, a refusal included; call() looks at "ok".
      if (!parsed->contains("event")) return std::move(*parsed);
    }
    char buffer[65536];
    const ssize_t count = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0) {
      input_.append(buffer, size_t(count));
      // Bounds the memory a line without an end can take: past 16 MiB of unparsed input the
      // connection is given up.
      if (input_.size() > maximumReplyBytes) break;
    } else if (count < 0 && errno == EINTR) {
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLIN, deadlineNs)) {
    } else {
      break;
    }
  }
  // Reached on timeout, end of stream, a read error or too much input. If the socket stayed open,
  // a late answer about displays could be taken for the answer to the next question about screens.
  disconnect();
  return std::nullopt;
}

std::optional<Json> WindowServerClient::call(const Json& request, int64_t deadlineNs) {
  auto reply = exchange(core::writeJson(request) + '\n', deadlineNs);
  // A refusal and a lost connection look alike to the caller, but after a refusal the connection
  // stays open, as its reply has been consumed.
  if (!reply || !flag(*reply, "ok")) return std::nullopt;
  return reply;
}

std::optional<std::vector<Screen>> WindowServerClient::screens(int64_t deadlineNs) {
  auto reply = call(Json{{"op", "screens"}}, deadlineNs);
  // Indexing a missing key inserts null, so an absent list and one of the wrong type both end
  // here. An empty array is a valid answer with no screens.
  if (!reply || !(*reply)["screens"].is_array()) return std::nullopt;
  std::vector<Screen> screens;
  for (const Json& json : (*reply)["screens"]) {
    if (!json.is_object()) return std::nullopt;
    // With a Json as the default, value() converts nothing and so cannot throw on a field of the
    // wrong type. A screen without a usable frame fails the whole list.
    auto frame = rectFromArray(json.value("frame", Json()));
    if (!frame) return std::nullopt;
    Screen screen;
    screen.frame = *frame;
    screen.auxiliaryTopLeftArea = rectFromArray(json.value("topLeft", Json())).value_or(geometry::Rect());
    screen.auxiliaryTopRightArea = rectFromArray(json.value("topRight", Json())).value_or(geometry::Rect());
    auto id = integer(json.value("number", Json()));
    // A missing or out-of-range number leaves the screen in the list without one; a cast would
    // turn -1 into 4294967295.
    if (id && *id >= 0 && *id <= int64_t(std::numeric_limits<uint32_t>::max())) screen.number = uint32_t(*id);
    screens.push_back(screen);
  }
  return screens;
}

std::optional<std::vector<WindowListEntry>> WindowServerClient::onScreenWindows(int64_t deadlineNs) {
  auto reply = call(Json{{"op", "windowList"}}, deadlineNs);
  if (!reply || !(*reply)["windows"].is_array()) return std::nullopt;
  std::vector<WindowListEntry> entries;
  entries.reserve((*reply)["windows"].size());
  for (const Json& json : (*reply)["windows"]) entries.push_back(entryFrom(json));
  return entries;
}

std::optional<std::vector<DisplayId>> WindowServerClient::onlineDisplays(size_t maximumCount, int64_t deadlineNs) {
  auto reply = call(Json{{"op", "displays"}}, deadlineNs);
  if (!reply || !(*reply)["displays"].is_array()) return std::nullopt;
  std::vector<DisplayId> displays;
  for (const Json& json : (*reply)["displays"]) {
    // Stops before looking at the next element, so a bad id beyond the limit does no harm, and a
    // limit of 0 gives an empty list.
    if (displays.size() == maximumCount) break;
    auto id = integer(json);
    // Unlike a screen's number, an id that does not fit fails the whole answer.
    if (!id || *id < 0 || *id > int64_t(std::numeric_limits<uint32_t>::max())) return std::nullopt;
    displays.push_back(DisplayId(*id));
  }
  return displays;
}

// Nothing means the desk gave no answer, which callers must keep apart from false, an awake
// display.
std::optional<bool> WindowServerClient::isAsleep(DisplayId display, int64_t deadlineNs) {
  auto reply = call(Json{{"op", "displayAsleep"}, {"display", display}}, deadlineNs);
  if (!reply || !(*reply)["asleep"].is_boolean()) return std::nullopt;
  return (*reply)["asleep"].get<bool>();
}

std::optional<std::vector<AppWindow>> WindowServerClient::windows(int64_t deadlineNs) {
  auto reply = call(Json{{"op", "appWindows"}, {"pid", pid_}}, deadlineNs);
  if (!reply || !(*reply)["windows"].is_array()) return std::nullopt;
  std::vector<AppWindow> windows;
  for (const Json& json : (*reply)["windows"]) {
    if (!json.is_object()) return std::nullopt;
    auto view = unsignedInteger(json.value("view", Json()));
    auto number = integer(json.value("number", Json()));
    auto styleMask = unsignedInteger(json.value("styleMask", Json()));
    // These three are required, and one window lacking any of them fails the list. The flags and
    // the class name fall back to defaults.
    if (!view || !number || !styleMask) return std::nullopt;
    AppWindow window;
    window.contentView = *view;
    window.number = *number;
    window.visible = flag(json, "visible");
    window.key = flag(json, "key");
    if (auto name = json.find("class"); name != json.end() && name->is_string()) window.className = *name;
    window.styleMask = *styleMask;
    window.respondsToSetPreventsActivation = flag(json, "respondsToPreventsActivation");
    windows.push_back(std::move(window));
  }
  return windows;
}

// False covers a refusal as well as a lost reply, so after a timeout the desk may still have acted
// on the request.
bool WindowServerClient::setPreventsActivation(int64_t windowNumber, bool prevents, int64_t deadlineNs) {
  return call(Json{{"op", "setPreventsActivation"}, {"pid", pid_}, {"number", windowNumber}, {"value", prevents}},
              deadlineNs)
      .has_value();
}

}  // namespace desk::sim
