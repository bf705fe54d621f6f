/*
 * Plays the other end of a pipe from a time-ordered list of inputs. A wait takes the next due
 * input off the list, moves the clock to it and sets a flag, which readByte then reports. Writing
 * is separate and limited by the room left.
 */
#include "platform/proc/sim/scripted_pipe.h"

#include <algorithm>

namespace proc::sim {

void ScriptedPipe::inputAt(int64_t timeNanoseconds, ScriptedInput input) {
  Pending next{timeNanoseconds, input};
  // upper_bound puts an input after others due at the same time, so they arrive in the order they
  // were added.
  auto place = std::upper_bound(pending_.begin(), pending_.end(), next,
                                [](const Pending& a, const Pending& b) { return a.time < b.time; });
  pending_.insert(place, next);
}

bool ScriptedPipe::makeNonBlocking() {
  if (nonBlockingFails_) return false;
  nonBlocking_ = true;
  return true;
}

InputWait ScriptedPipe::waitForInput(int timeoutMilliseconds) {
  // Widened before multiplying, as 3000 ms is already 3,000,000,000 ns, too much for a 32-bit int.
  const int64_t deadline = clock_.now() + int64_t{timeoutMilliseconds} * 1000000;
  // Input that is already there answers at once, as poll(2) does.
  if (closed_ || byteWaiting_ || readFails_) return InputWait::ready;
  // Input due exactly at the deadline still counts as arriving.
  if (pending_.empty() || pending_.front().time > deadline) {
    clock_.advanceTo(deadline);
    return InputWait::timedOut;
  }
  Pending next = pending_.front();
  pending_.erase(pending_.begin());
  clock_.advanceTo(next.time);
  switch (next.input) {
    case ScriptedInput::endOfFile: closed_ = true; break;
    case ScriptedInput::byte: byteWaiting_ = true; break;
    case ScriptedInput::readError: readFails_ = true; break;
    case ScriptedInput::waitError: return InputWait::failed;
  }
  return InputWait::ready;
}

InputRead ScriptedPipe::readByte() {
  // An error is reported once and before a waiting byte, which stays for the next read; end of
  // file is reported on each read.
  if (readFails_) {
    readFails_ = false;
    return InputRead::failed;
  }
  if (byteWaiting_) {
    byteWaiting_ = false;
    return InputRead::data;
  }
  return closed_ ? InputRead::endOfFile : InputRead::wouldBlock;
}

long ScriptedPipe::writeLine(const char* line, size_t length) {
  size_t written = std::min(length, outputRoom_);
  outputRoom_ -= written;
  if (written > 0) lines_.push_back({clock_.now(), std::string(line, written)});
  return static_cast<long>(written);
}

}  // namespace proc::sim
