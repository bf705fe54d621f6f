/*
 * Decides whether the descriptors a scan could not settle are dead, which takes an exact pattern
 * of errors while the metadata-refusing policy is in force. witnessCheck picks the route: a
 * process not yet sandboxed applies the policy to itself and asks, while a sandboxed one starts a
 * byte-identical copy of its program, handing it the pairs in the form confirmDead reads. Both
 * routes first show on a live descriptor that the policy refuses, then put every pair through
 * proved_dead. Reason::none means that all pairs passed, and one doubtful answer fails the whole
 * check.
 */
#include "holdfinder/witness.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/decimal.h"

namespace holdfinder {
namespace {

using proc::FileAnswer;
using proc::ProgramStatus;

constexpr uint64_t maximumExecutableBytes = 8u << 20;
constexpr size_t comparePieceBytes = 8192;
constexpr size_t pathCapacity = 4096;
constexpr unsigned witnessAlarmSeconds = 2;
// Each uncertain entry becomes two strings, a pid and a descriptor. The argument arrays in
// witnessStart are sized by this, so a table's count must not exceed uncertainCapacity.
constexpr int maximumPairStrings = 2 * static_cast<int>(uncertainCapacity);

// Both parts must match: an answer that carries bytes is rejected even if its error is the
// expected one.
bool answersNothingWith(proc::FileTable& files, pid_t pid, int fd, int error) {
  proc::DescriptorFileRecord record;
  FileAnswer answer = files.descriptorFile(pid, fd, &record);
  return answer.bytes == 0 && answer.error == error;
}

bool answersFullRecord(proc::FileTable& files, pid_t pid, int fd) {
  proc::DescriptorFileRecord record;
  return files.descriptorFile(pid, fd, &record).bytes == static_cast<long>(sizeof record);
}

// Closes the descriptors it holds when the check leaves, by any path.
class OpenFiles {
 public:
  explicit OpenFiles(proc::WitnessHost& host) : host_(host) {}
  ~OpenFiles() {
    for (int fd : fds_)
      if (fd >= 0) host_.closeFile(fd);
  }
  // A copy would close the same descriptors a second time.
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;
  int& operator[](int index) { return fds_[index]; }

 private:
  proc::WitnessHost& host_;
  int fds_[3] = {-1, -1, -1};
};

// The order matters. The control descriptor must give a full record before the policy is applied,
// so that its ESRCH afterwards can be put down to the policy and not to a descriptor that never
// worked. The EBADF probes on either side show that the process itself still answers. The policy
// stays applied after this returns.
Reason selfCheck(const UncertainTable& uncertain, Platform& platform) {
  proc::FileTable& files = platform.files;
  const pid_t self = platform.host.ownPid();
  OpenFiles open(platform.host);
  auto control = platform.host.openReadOnly("/dev/null");
  if (!control) return Reason::witnessControlUnavailable;
  open[0] = *control;
  if (!answersFullRecord(files, self, *control)) return Reason::witnessControlUnavailable;
  if (!platform.sandbox.applyMetadataRefusal()) return Reason::witnessUnavailable;
  if (!answersNothingWith(files, self, -1, EBADF) || !answersNothingWith(files, self, *control, ESRCH) ||
      !answersNothingWith(files, self, -1, EBADF))
    return Reason::witnessUnavailable;
  for (uint32_t i = 0; i < uncertain.count; ++i)
    if (!proved_dead(files, uncertain.entries[i].pid, uncertain.entries[i].fd))
      return Reason::descriptorUnreadable;
  return Reason::none;
}

// The change time catches edits that leave the size and mode alone, and even a chmod to the same
// mode. The link count must be exactly 1, not merely unchanged.
bool sameProgram(const ProgramStatus& now, const ProgramStatus& kept) {
  return now.device == kept.device && now.inode == kept.inode && now.size == kept.size &&
         now.mode == kept.mode && now.links == kept.links && now.links == 1 &&
         now.changeSeconds == kept.changeSeconds && now.changeNanoseconds == kept.changeNanoseconds;
}

// Both the open file and the path must still be the file that was opened.
Reason check_program(proc::WitnessHost& host, int fd, const char* path, const ProgramStatus& kept) {
  auto open = host.statOpen(fd);
  // When the open file cannot be read, its failure is carried over and the path is not asked.
  auto named = open ? host.statPath(path) : open;
  if (!open || !named || !sameProgram(*open, kept) || !sameProgram(*named, kept)) return Reason::witnessFileChanged;
  return Reason::none;
}

Reason openTarget(const Target& target, Platform& platform, int& fd) {
  char volumePath[96];
  snprintf(volumePath, sizeof volumePath, "/.vol/%llu/%llu", static_cast<unsigned long long>(target.device),
           static_cast<unsigned long long>(target.inode));
  auto opened = platform.host.openTarget(target.path ? target.path : volumePath);
  if (!opened) return Reason::witnessTargetUnavailable;
  // Stored before the checks below, so that the caller's OpenFiles closes it even when they fail.
  fd = *opened;
  auto status = platform.host.statOpen(fd);
  // A path may by now lead to another file, so the opened descriptor has to match the device and
  // inode the scan was given.
  if (!status || status->device != target.device || status->inode != target.inode)
    return Reason::witnessTargetUnavailable;
  // A regular file with a second hard link is refused; directories are exempt, as their link count
  // normally exceeds 1.
  const bool kindRight = target.directory ? status->directory() : status->regularFile() && status->links == 1;
  if (!kindRight || !answersFullRecord(platform.files, platform.host.ownPid(), fd))
    return Reason::witnessTargetUnavailable;
  return Reason::none;
}

Reason witnessPath(proc::WitnessHost& host, char (&own)[pathCapacity], char (&witness)[pathCapacity]) {
  auto found = host.ownExecutablePath(own, sizeof own - 1);
  if (!found || *found == 0) return Reason::witnessPathUnavailable;
  const size_t length = *found;
  own[length] = '\0';
  const char* slash = strrchr(own, '/');
  const char* name = slash ? slash + 1 : own;
  static constexpr char suffix[] = "-witness";
  // The suffix has 8 characters plus its terminator, so the longest accepted path is 4087
  // characters: 4087 + 9 fills the 4096 bytes exactly. The name test also stops a copy called
  // holdfinder-witness from looking for a witness of its own.
  if (strcmp(name, "holdfinder") != 0 || length + strlen(suffix) >= sizeof witness)
    return Reason::witnessPathUnavailable;
  memcpy(witness, own, length);
  memcpy(witness + length, suffix, sizeof suffix);
  return Reason::none;
}

Reason openProgram(proc::WitnessHost& host, const char* path, int& fd, ProgramStatus& status) {
  auto opened = host.openExecutable(path);
  if (!opened) return Reason::witnessFileUnavailable;
  fd = *opened;
  auto found = host.statOpen(fd);
  if (!found || !found->regularFile() || found->links != 1 || found->size < 1 || found->size > maximumExecutableBytes)
    return Reason::witnessFileUnavailable;
  status = *found;
  return Reason::none;
}

// Reads both files in step, at most 8192 bytes at a time; a size of 20000 takes pieces of 8192,
// 8192 and 3616. A short read is fine if both sides return the same count, but zero bytes before
// the end counts as a difference, which also keeps the loop from running forever.
Reason compareBytes(proc::WitnessHost& host, int first, int second, uint64_t size) {
  char a[comparePieceBytes], b[comparePieceBytes];
  for (uint64_t offset = 0; offset < size;) {
    const size_t want = size - offset < sizeof a ? static_cast<size_t>(size - offset) : sizeof a;
    auto gotA = host.readAt(first, a, want, offset);
    auto gotB = host.readAt(second, b, want, offset);
    if (!gotA || !gotB || *gotA == 0 || *gotA != *gotB || memcmp(a, b, *gotA) != 0)
      return Reason::witnessBytesDiffer;
    offset += *gotA;
  }
  return Reason::none;
}

Reason witnessStart(const Target& target, const UncertainTable& uncertain, Platform& platform) {
  proc::WitnessHost& host = platform.host;
  OpenFiles open(host);
  if (Reason reason = openTarget(target, platform, open[0]); reason != Reason::none) return reason;

  char ownPath[pathCapacity], witnessPathText[pathCapacity];
  if (Reason reason = witnessPath(host, ownPath, witnessPathText); reason != Reason::none) return reason;

  ProgramStatus ownStatus, witnessStatus;
  if (Reason reason = openProgram(host, ownPath, open[1], ownStatus); reason != Reason::none) return reason;
  if (Reason reason = openProgram(host, witnessPathText, open[2], witnessStatus); reason != Reason::none)
    return reason;
  if (ownStatus.size != witnessStatus.size) return Reason::witnessBytesDiffer;
  if (Reason reason = compareBytes(host, open[1], open[2], ownStatus.size); reason != Reason::none)
    return reason;

  // Run once before the start and again after the child exits. The child is started by path, so
  // only the second pass can tell that either file was changed or swapped in the meantime; it then
  // overrules the child's success.
  auto checkBoth = [&] {
    Reason reason = check_program(host, open[1], ownPath, ownStatus);
    return reason != Reason::none ? reason : check_program(host, open[2], witnessPathText, witnessStatus);
  };
  if (Reason reason = checkBoth(); reason != Reason::none) return reason;

  // The argument list: the witness path, "--confirm-dead" and the pairs.
  static char numbers[maximumPairStrings][12];
  static char* argv[maximumPairStrings + 3];
  static char confirmDeadWord[] = "--confirm-dead";
  int argc = 0;
  argv[argc++] = witnessPathText;
  argv[argc++] = confirmDeadWord;
  for (uint32_t i = 0; i < uncertain.count; ++i) {
    for (int32_t value : {uncertain.entries[i].pid, uncertain.entries[i].fd}) {
      // With argc at 2 for the first value, the pair 812 and 5 lands in numbers[0] and numbers[1],
      // and in argv[2] and argv[3]. Twelve bytes hold any 32-bit value with its sign and
      // terminator.
      char* text = numbers[argc - 2];
      snprintf(text, sizeof numbers[0], "%d", value);
      argv[argc++] = text;
    }
  }
  argv[argc] = nullptr;

  pid_t child = 0;
  switch (host.spawn(witnessPathText, argv, open[0], &child)) {
    case proc::SpawnOutcome::setupFailed: return Reason::witnessSetupFailed;
    case proc::SpawnOutcome::startFailed: return Reason::witnessStartFailed;
    case proc::SpawnOutcome::started: break;
  }
  auto exitStatus = host.waitChild(child);
  // Any unsuccessful end of the child gives this one reason, whether it refused a pair, disliked
  // its arguments or ran out of time.
  if (!exitStatus || *exitStatus != 0) return Reason::descriptorUnreadable;
  return checkBoth();
}

// A pid or descriptor argument of the witness mode: 0 only for a descriptor.
bool parseNumber(const char* text, uint64_t smallest, int* value) {
  auto number = core::parseDecimal(text, {.smallest = smallest, .largest = 2147483647u});
  if (!number) return false;
  *value = static_cast<int>(*number);
  return true;
}

}  // namespace

// Returns 0 only for a full record. A partial record, or an empty answer without an error, becomes
// EIO, so neither can pass for a live descriptor or for a definite error.
int descriptor_error(proc::FileTable& files, pid_t pid, int fd) {
  proc::DescriptorFileRecord record;
  FileAnswer answer = files.descriptorFile(pid, fd, &record);
  if (answer.bytes == static_cast<long>(sizeof record)) return 0;
  if (answer.bytes != 0 || answer.error == 0) return EIO;
  return answer.error;
}

// ENOENT alone is not enough. Descriptor -1 can never be open, so EBADF for it before and after
// shows that the process could still be asked around the real question; if the process is gone or
// refuses, the proof fails.
bool proved_dead(proc::FileTable& files, pid_t pid, int fd) {
  return answersNothingWith(files, pid, -1, EBADF) && answersNothingWith(files, pid, fd, ENOENT) &&
         answersNothingWith(files, pid, -1, EBADF);
}

Reason witnessCheck(const Target& target, const UncertainTable& uncertain, Platform& platform) {
  auto sandboxed = platform.sandbox.sandboxed();
  if (!sandboxed) return Reason::witnessContextUnavailable;
  return *sandboxed ? witnessStart(target, uncertain, platform) : selfCheck(uncertain, platform);
}

int confirmDead(int pairCount, char* const* pairs, Platform& platform) {
  constexpr int refusedStatus = 2;
  // Armed before anything else, so that a table call that stalls ends this process instead of
  // leaving the parent waiting in waitChild.
  if (!platform.host.armAlarm(witnessAlarmSeconds)) return refusedStatus;
  // The strings must form whole pairs, at least one: counts of 0 and 3 are both refused.
  if (pairCount < 2 || pairCount > maximumPairStrings || pairCount % 2 != 0) return refusedStatus;
  proc::FileTable& files = platform.files;
  const pid_t self = platform.host.ownPid();
  // The policy must be in force: the target, inherited as standard input, is
  // alive and must be refused.
  if (!answersNothingWith(files, self, -1, EBADF) || !answersNothingWith(files, self, 0, ESRCH) ||
      descriptor_error(files, self, -1) != EBADF)
    return refusedStatus;
  for (int i = 0; i < pairCount; i += 2) {
    int pid = 0, fd = 0;
    // A pid starts at 1 but a descriptor may be 0. The first pair that fails to parse or to prove
    // dead ends the run, so status 0 speaks for all of them.
    if (!parseNumber(pairs[i], 1, &pid) || !parseNumber(pairs[i + 1], 0, &fd) ||
        !proved_dead(files, pid, fd))
      return refusedStatus;
  }
  return 0;
}

}  // namespace holdfinder
