// The clipboard guardian: the short-lived second mode of textrelay that the
// host starts for each paste. It copies the user's clipboard, waits for the
// host's "commit", puts the text on the pasteboard with a fresh marker, and
// when the paste is over puts the user's clipboard back, or leaves only a
// marker when a paste keystroke may still be on its way. One JSON request
// line and command words come in on `input`, JSON status lines go out on
// `output`.
//
// Threading: the caller's thread runs every step; one watchdog thread,
// started by guardian() and gone when it returns, shares only the
// GuardianPhase. Either the watchdog ends the process before the first
// change of the pasteboard, or that change goes ahead and the watchdog
// stays silent: never both.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/clock.h"
#include "platform/proc/process_identities.h"
#include "textrelay/clipboard.h"

namespace textrelay {

struct GuardianPhase {
  std::mutex lock;
  bool beforeMutation = true;  // until the guardian first changes the pasteboard
  bool finished = false;       // guardian() is returning: the watchdog has nothing left to guard
  std::condition_variable changed;
};

// How long the guardian may wait for its request and "commit" before the
// watchdog gives up for it.
inline constexpr int64_t guardianWatchdogNanoseconds = 1'500'000'000;

struct GuardianContext {
  int input;
  int output;
  PasteDesk desk;
  proc::ProcessIdentities& processes;
  // Read from both threads: the watchdog's 1.5 s are measured on it too.
  core::Clock& clock;
  pid_t ownerPid;  // the parent at program start
  // Ends the process at once with status 1, from the watchdog thread and
  // with the phase's lock held; does not return in the program.
  std::function<void()> endFromWatchdog;
};

// Runs guardian mode to its end; the program then exits with status 0.
void guardian(const GuardianContext& context);

}  // namespace textrelay
