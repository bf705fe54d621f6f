/*
 * Turns pasteboard and keyboard operations into JSON lines on one Unix socket and blocks until
 * each reply arrives, except for posted key events, which do not wait. Received bytes and
 * descriptors queue in the client until a whole line can be taken. Replies are matched to requests
 * by order alone, so a call first drops pushed events and the replies owed to earlier key posts. A
 * transport failure or a malformed line closes the connection; nothing here reopens it, and later
 * operations then fail without sending.
 */
#include "platform/desk/sim/paste_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/monotonic_clock.h"
#include "core/unix_socket.h"
#include "platform/desk/sim/protocol.h"

namespace desk::sim {
namespace {

using core::Json;

// The one deadline of a call: the 8 s that a reply could once take between
// two of its bytes, now for all of it, since a reply may bring the files of a
// large clipboard. A daemon that misses it, trickling or silent, is gone, as
// is one that sends a line longer than the protocol's longest.
constexpr int64_t callNanoseconds = 8'000'000'000;

int64_t nowNanoseconds() { return core::MonotonicClock().nowNanoseconds().value_or(INT64_MAX); }

// The guardian's watchdog task may write the pasteboard from its own thread.
std::atomic<uint64_t> requestsSent{0};

class SimEventSource final : public EventSource {
 public:
  explicit SimEventSource(uint64_t id, bool makesEvents) : id(id), makesEvents(makesEvents) {}
  const uint64_t id;
  // Taken from the daemon's reply when the source is made; when false, createKeyboardEvent refuses
  // this source.
  const bool makesEvents;
};

}  // namespace

// Counts attempts across all clients, including sends that fail. Relaxed order is enough because
// the number guards no other data.
uint64_t PasteClient::requestsMade() { return requestsSent.load(std::memory_order_relaxed); }

std::unique_ptr<PasteClient> PasteClient::fromEnvironment() {
  const char* path = std::getenv("SIMDESK_SOCKET");
  return connect(path ? path : "");
}

std::unique_ptr<PasteClient> PasteClient::connect(const std::string& socketPath) {
  return std::unique_ptr<PasteClient>(new PasteClient(core::connectUnixSocket(socketPath)));
}

PasteClient::PasteClient(int fd) : fd_(fd) {}

PasteClient::~PasteClient() { disconnect(); }

// Can run repeatedly: the first run leaves fd_ at -1. Descriptors still queued belong to the
// client and are closed here. Buffered bytes and owed replies go too, since they mean nothing
// without their stream.
void PasteClient::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  for (int fd : descriptors_) ::close(fd);
  descriptors_.clear();
  input_.clear();
  unwantedReplies_ = 0;
}

// Makes one successful read at most; false means the deadline passed, the peer closed or the
// socket failed.
bool PasteClient::receive(int64_t deadlineNanoseconds) {
  pollfd pfd{fd_, POLLIN, 0};
  int ready;
  do {
    const int64_t left = deadlineNanoseconds - nowNanoseconds();
    // The time left is recomputed after a signal, so interruptions cannot extend the deadline.
    // Rounding up keeps the last fraction: 400,000 ns left becomes 1 ms, where plain division
    // would give 0 and stop early.
    ready = left > 0 ? ::poll(&pfd, 1, int((left + 999'999) / 1'000'000)) : 0;
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char buffer[16384];
  std::vector<int> fds;
  ssize_t count;
  do {
    count = receiveWithDescriptors(fd_, buffer, sizeof buffer, 0, fds);
  } while (count < 0 && errno == EINTR);
  // Queued before the count is checked, so that disconnect() closes them even if the read failed.
  descriptors_.insert(descriptors_.end(), fds.begin(), fds.end());
  if (count <= 0) return false;  // closed
  input_.append(buffer, size_t(count));
  return true;
}

std::optional<Json> PasteClient::call(const Json& request, const std::vector<int>& attachments,
                                      std::vector<std::shared_ptr<SharedBytes>>* files) {
  if (fd_ < 0) return std::nullopt;
  requestsSent.fetch_add(1, std::memory_order_relaxed);
  if (!sendWithDescriptors(fd_, core::writeJson(request) + '\n', attachments)) {
    disconnect();
    return std::nullopt;
  }
  // Set once, after the send, and shared by all the lines read below: skipped events and owed
  // replies use up the same 8 s.
  const int64_t deadline = nowNanoseconds() + callNanoseconds;
  while (true) {
    size_t newline;
    size_t scanned = 0;  // bytes known to hold no newline
    // Each search starts where the last one ended: after 16,384 bytes without a newline, the next
    // begins at index 16,384.
    while ((newline = input_.find('\n', scanned)) == std::string::npos) {
      scanned = input_.size();
      if (scanned > maximumLineBytes || !receive(deadline)) {
        disconnect();
        return std::nullopt;
      }
    }
    auto line = core::parseJsonLine(std::string_view(input_).substr(0, newline));
    // Only the parsed line goes; bytes after its newline may start the next line and stay for the
    // next pass or call.
    input_.erase(0, newline + 1);
    if (!line || !line->is_object()) {
      disconnect();
      return std::nullopt;
    }
    if (line->contains("event")) continue;  // state pushes: this client has no use for them
    // With two key posts before a changeCount, the first two lines that are not events are dropped
    // and the third is returned. Events are passed over first, as they answer no request and must
    // not lower the count.
    if (unwantedReplies_ > 0) {
      --unwantedReplies_;
      continue;
    }
    // The reply's descriptors came with its first byte: they are all here.
    const size_t count = line->value("fds", size_t(0));
    if (count > descriptors_.size()) {
      disconnect();
      return std::nullopt;
    }
    for (size_t i = 0; i < count; ++i) {
      // Taken off the queue even when the caller wants no files; otherwise a later reply would
      // receive them as its own.
      auto file = SharedBytes::adopt(descriptors_.front());
      descriptors_.pop_front();
      if (files) files->push_back(std::move(file));
    }
    return std::move(*line);
  }
}

// Gives -1 both when the call fails and when the reply has no count.
int64_t PasteClient::countCall(const Json& request) {
  auto reply = call(request);
  if (!reply) return -1;
  return reply->value("changeCount", int64_t(-1));
}

int64_t PasteClient::changeCount() { return countCall(Json{{"op", "changeCount"}}); }

int64_t PasteClient::clearContents() { return countCall(Json{{"op", "clearContents"}}); }

int64_t PasteClient::prepareForNewContents(bool currentHostOnly) {
  return countCall(Json{{"op", "prepareForNewContents"}, {"currentHostOnly", currentHostOnly}});
}

std::optional<std::string> PasteClient::string(std::string_view type) {
  auto reply = call(Json{{"op", "pasteboardString"}, {"type", type}});
  if (!reply) return std::nullopt;
  auto text = reply->find("string");
  if (text == reply->end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

// All or nothing: one bad entry discards the whole list. An entry's "blob" is an index into the
// files of this reply, and its offset and length select the bytes there.
std::optional<std::vector<PasteboardItem>> PasteClient::items() {
  std::vector<std::shared_ptr<SharedBytes>> files;
  auto reply = call(Json{{"op", "pasteboardItems"}}, {}, &files);
  if (!reply) return std::nullopt;
  // A missing key or a wrong type throws from at() or get(); the caller sees it as an absent
  // result, and the connection stays open.
  try {
    std::vector<PasteboardItem> items;
    for (const Json& described : reply->at("items")) {
      PasteboardItem item;
      for (const Json& entry : described) {
        std::string type = entry.at("type").get<std::string>();
        if (entry.value("promised", false)) {
          item.setPromised(std::move(type));
          continue;
        }
        const size_t file = entry.at("blob").get<size_t>();
        if (file >= files.size() || !files[file]) return std::nullopt;
        auto data = files[file]->read(entry.at("offset").get<uint64_t>(), entry.at("length").get<uint64_t>());
        if (!data) return std::nullopt;
        item.entries().push_back(PasteboardItem::Entry{std::move(type), std::move(*data)});
      }
      items.push_back(std::move(item));
    }
    return items;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// Packs all data into one file, in entry order: entries of 5 and 3 bytes get offsets 0 and 5, both
// in blob 0. An entry without data is announced as promised and takes no space; if there are only
// such entries, no file is sent.
bool PasteClient::writeObjects(const std::vector<PasteboardItem>& items) {
  std::vector<std::string_view> pieces;
  Json described = Json::array();
  uint64_t offset = 0;
  for (const PasteboardItem& item : items) {
    Json entries = Json::array();
    for (const auto& entry : item.entries()) {
      if (!entry.data) {
        entries.push_back(Json{{"type", entry.type}, {"promised", true}});
        continue;
      }
      entries.push_back(Json{{"type", entry.type}, {"blob", 0}, {"offset", offset}, {"length", entry.data->size()}});
      pieces.push_back(*entry.data);
      offset += entry.data->size();
    }
    described.push_back(std::move(entries));
  }
  Json request{{"op", "writeObjects"}, {"items", std::move(described)}, {"fds", 0}};
  std::shared_ptr<SharedBytes> file;
  if (!pieces.empty()) {
    file = SharedBytes::create(pieces);
    if (!file) return false;
    request["fds"] = 1;
  }
  // `file` must outlive the call, which sends its descriptor. A false result can also mean that
  // the reply was lost, so it does not prove that nothing was written.
  auto reply = call(request, file ? std::vector<int>{file->fd()} : std::vector<int>{});
  return reply && reply->value("written", false);
}

std::optional<KeyboardLayout> PasteClient::currentKeyboardLayout() {
  auto reply = call(Json{{"op", "keyboardLayout"}, {"known", layoutId_}});
  if (!reply) return std::nullopt;
  auto id = reply->find("layout");
  if (id == reply->end() || !id->is_number_unsigned()) return std::nullopt;
  // The layout data travels only when it differs from the one held.
  if (auto data = reply->find("data"); data != reply->end() && data->is_string()) {
    layout_ = std::make_shared<const std::string>(data->get<std::string>());
    layoutId_ = id->get<uint64_t>();
  } else if (id->get<uint64_t>() != layoutId_) {
    // Without data, the reply must name the layout already held; another id would pair the old
    // data with a new layout.
    return std::nullopt;
  }
  return KeyboardLayout{layout_};
}

// Every source of this desk keeps private state, the one kind there is.
std::unique_ptr<EventSource> PasteClient::createEventSource(EventSourceState) {
  auto reply = call(Json{{"op", "eventSource"}, {"state", "private"}});
  if (!reply) return nullptr;
  auto id = reply->find("source");
  if (id == reply->end() || !id->is_number_unsigned()) return nullptr;
  return std::make_unique<SimEventSource>(id->get<uint64_t>(), reply->value("events", false));
}

// Sends nothing. A null source is accepted; others must come from createEventSource, because the
// cast is unchecked.
std::optional<KeyboardEvent> PasteClient::createKeyboardEvent(const EventSource* source, uint16_t virtualKey,
                                                              bool keyDown) {
  if (fd_ < 0) return std::nullopt;
  if (source && !static_cast<const SimEventSource*>(source)->makesEvents) return std::nullopt;
  return KeyboardEvent{virtualKey, keyDown, 0};
}

void PasteClient::postToPid(pid_t pid, const KeyboardEvent& event) {
  if (fd_ < 0) return;
  const Json request{{"op", "postKeyEvent"}, {"pid", pid}, {"key", event.virtualKey}, {"down", event.keyDown},
                     {"flags", event.flags}};
  requestsSent.fetch_add(1, std::memory_order_relaxed);
  if (sendWithDescriptors(fd_, core::writeJson(request) + '\n', {})) {
    // The daemon's answer is left unread until the next call, which uses this count to discard it.
    ++unwantedReplies_;
  } else {
    disconnect();
  }
}

}  // namespace desk::sim
