// libFuzzer target: one request line through the parser and, when it is a
// request, through the handlers of a service without a desk and the reply
// writer. Built only with -DTEXTRELAY_FUZZ=ON and clang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/monotonic_clock.h"
#include "platform/desk/sim/client.h"
#include "platform/desk/sim/paste_client.h"
#include "platform/proc/linux/process_identities.h"
#include "textrelay/relay.h"
#include "textrelay/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto desk = desk::sim::Client::connect("");
  static proc::linux_proc::LinuxProcessIdentities processes;
  static core::MonotonicClock clock;
  static auto input = desk::sim::PasteClient::connect("");
  static textrelay::Relay relay(*desk, *desk, processes, clock, {*input, *input, *input});
  auto request = textrelay::parseRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request) return 0;
  core::Json reply = relay.handle(*request);
  reply["id"] = request->id;
  const std::string line = core::writeJson(reply);
  if (line.empty() || line.find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
