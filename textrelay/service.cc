#include "textrelay/service.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/write_all.h"
#include "textrelay/limits.h"

namespace textrelay {
namespace {

constexpr size_t chunkBytes = 4096;

}  // namespace

bool command(std::string_view line, Relay& relay, int output) {
  auto request = parseRequest(line);
  if (!request) return false;
  core::Json reply = relay.handle(*request);
  reply["id"] = request->id;
  // The whole line at once; a short write goes on with the rest rather than
  // leaving half a reply.
  return core::writeAll(output, core::writeJson(reply) + '\n');
}

void runService(int input, int output, Relay& relay) {
  std::string line;
  line.reserve(chunkBytes);
  char chunk[chunkBytes];
  while (true) {
    const ssize_t count = ::read(input, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    for (ssize_t i = 0; i < count; ++i) {
      if (chunk[i] == '\n') {
        if (line.empty() || !command(line, relay, output)) return;
        line.clear();
      } else {
        if (line.size() == maximumLine) return;
        line.push_back(chunk[i]);
      }
    }
    // A long line must not pin its capacity for the rest of the service's life.
    if (line.empty() && line.capacity() > 4 * chunkBytes) std::string().swap(line);
  }
}

}  // namespace textrelay
