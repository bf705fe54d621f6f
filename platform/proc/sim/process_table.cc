/*
 * Keeps a vector of scripted processes and answers process queries from it, charging CPU time
 * against a virtual clock. Queries for one process's path, status or usage go through read, which
 * counts down the scripted faults and may remove or replace the entry before the answer is built;
 * lookups through find leave those counters alone. Each entry gets a fresh start stamp, which
 * holds and signals compare to tell a process from a later one under the same pid. Pointers from
 * find, read and process point into the vector, so they must not be kept across a spawn or a
 * removal.
 */
#include "platform/proc/sim/process_table.h"

#include <cassert>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

namespace proc::sim {
namespace {

core::Unexpected<ProcError> failure(int error) { return core::unexpected(procErrorFromErrno(error)); }

}  // namespace

SimProcessTable::SimProcessTable(core::sim::VirtualClock& clock) : clock_(clock) {
  // Pid 1 has to exist from the start, because exitProcess hands orphans to it.
  spawnAt(initPid, 0, "/sbin/init");
}

// Skips pids already taken through spawnAt: with 100 taken, the first spawn gets 101. nextPid_
// only moves up, so this method does not give out the same pid twice.
pid_t SimProcessTable::spawn(pid_t parent, const std::string& path, double cpuRate, uint64_t footprintBytes,
                             double cpuSecondsUsed) {
  while (exists(nextPid_)) ++nextPid_;
  return spawnAt(nextPid_++, parent, path, cpuRate, footprintBytes, cpuSecondsUsed);
}

pid_t SimProcessTable::spawnAt(pid_t pid, pid_t parent, const std::string& path, double cpuRate,
                               uint64_t footprintBytes, double cpuSecondsUsed) {
  // find stops at the first match while removeProcess erases all matches, so pids must be unique
  // in the table.
  assert(!exists(pid));
  SimWatchedProcess process;
  process.pid = pid;
  process.parentPid = parent;
  // Stamps only go up, so a reused pid gets a different stamp from its former owner.
  process.startStamp = nextStamp_++;
  process.path = path;
  process.cpuRate = cpuRate;
  process.cpuRateSince = clock_.now();
  process.cpuBaseNanoseconds = std::llround(cpuSecondsUsed * core::sim::nanosecondsPerSecond);
  process.footprintBytes = footprintBytes;
  processes_.push_back(process);
  return pid;
}

SimWatchedProcess* SimProcessTable::find(pid_t pid) {
  for (auto& process : processes_)
    if (process.pid == pid) return &process;
  return nullptr;
}

bool SimProcessTable::exists(pid_t pid) const {
  for (const auto& process : processes_)
    if (process.pid == pid) return true;
  return false;
}

SimWatchedProcess& SimProcessTable::process(pid_t pid) {
  SimWatchedProcess* found = find(pid);
  assert(found);
  return *found;
}

void SimProcessTable::setCpuRate(pid_t pid, double cpuRate) {
  SimWatchedProcess& changed = process(pid);
  const double since = static_cast<double>(clock_.now() - changed.cpuRateSince);
  // Books the time since the last change at the old rate before switching: 2 s already used plus 4
  // s at rate 0.5 makes a base of 4 CPU-seconds, and the new rate counts from now.
  changed.cpuBaseNanoseconds += std::llround(changed.cpuRate * since);
  changed.cpuRateSince = clock_.now();
  changed.cpuRate = cpuRate;
}

void SimProcessTable::exitProcess(pid_t pid) {
  SimWatchedProcess& ended = process(pid);
  // Rate 0 books the CPU time used so far and stops the count, so a zombie's usage stays fixed.
  setCpuRate(pid, 0);
  ended.zombie = true;
  for (auto& child : processes_)
    if (child.parentPid == pid) child.parentPid = initPid;
}

void SimProcessTable::removeProcess(pid_t pid) {
  // Runs first because it needs the entry still in the table and re-parents the children before it
  // goes.
  exitProcess(pid);
  std::erase_if(processes_, [pid](const SimWatchedProcess& process) { return process.pid == pid; });
}

// Matches on the pid alone, so it stays true after the process is gone or its pid is reused.
bool SimProcessTable::signalled(pid_t pid, int signal) const {
  for (const auto& sent : signals_)
    if (sent.pid == pid && sent.signal == signal) return true;
  return false;
}

SimWatchedProcess* SimProcessTable::read(pid_t pid) {
  SimWatchedProcess* process = find(pid);
  // Checked before readsUntilGone, so replacement wins when both are due. With readsUntilReplaced
  // at 1, one read sees the old process and the next sees the new one.
  if (process && process->readsUntilReplaced == 0) {
    // Copied out because removeProcess destroys the entry that process points to.
    const pid_t parent = process->parentPid;
    const std::string path = process->path;
    removeProcess(pid);
    // The newcomer starts with no CPU rate, no footprint and no scripted faults, but with a new
    // start stamp.
    spawnAt(pid, parent, path);
    return find(pid);
  }
  if (process && process->readsUntilReplaced > 0) --process->readsUntilReplaced;
  if (!process || process->readsUntilGone < 0) return process;
  // With readsUntilGone at 1, the first read succeeds and lowers it to 0, and the second removes
  // the process here.
  if (process->readsUntilGone == 0) {
    removeProcess(pid);
    return nullptr;
  }
  --process->readsUntilGone;
  return process;
}

pid_t SimProcessTable::parentPid() {
  SimWatchedProcess* self = find(ownPid_);
  // 0 when the table holds no process under the own pid.
  return self ? self->parentPid : 0;
}

core::Expected<TimeBase, ProcError> SimProcessTable::cpuTimeBase() { return timeBase_; }

// Zombies are listed too. Children beyond capacity are left out, and the result is the number
// written.
core::Expected<size_t, ProcError> SimProcessTable::listChildren(pid_t pid, pid_t* buffer, size_t capacity) {
  if (!find(pid)) return failure(ESRCH);
  size_t count = 0;
  for (const auto& process : processes_)
    if (process.parentPid == pid && count < capacity) buffer[count++] = process.pid;
  return count;
}

core::Expected<size_t, ProcError> SimProcessTable::executablePath(pid_t pid, char* buffer, size_t capacity) {
  SimWatchedProcess* process = read(pid);
  // The zombie check precedes pathErrno, so an ended process reports ENOENT whatever error was
  // scripted for its path.
  if (!process || process->zombie) return failure(ENOENT);
  if (process->pathErrno) return failure(process->pathErrno);
  // The buffer needs room for the terminating null, which the returned length leaves out.
  if (process->path.size() + 1 > capacity) return failure(ENOSPC);
  memcpy(buffer, process->path.c_str(), process->path.size() + 1);
  return process->path.size();
}

core::Expected<ProcessStatus, ProcError> SimProcessTable::readStatus(pid_t pid) {
  SimWatchedProcess* process = read(pid);
  if (!process) return failure(ESRCH);
  // The read has already been counted, so a scripted error still uses up one of the reads before a
  // fault.
  if (process->statusErrno) return failure(process->statusErrno);
  return ProcessStatus{process->pid, process->parentPid, process->startStamp, process->zombie};
}

core::Expected<ProcessUsage, ProcError> SimProcessTable::readUsage(pid_t pid) {
  SimWatchedProcess* process = read(pid);
  if (!process) return failure(ESRCH);
  if (process->usageErrno) return failure(process->usageErrno);
  return usageOf(*process);
}

ProcessUsage SimProcessTable::usageOf(const SimWatchedProcess& process) const {
  const double cpuNanoseconds = static_cast<double>(process.cpuBaseNanoseconds) +
                                process.cpuRate * static_cast<double>(clock_.now() - process.cpuRateSince);
  // A tick lasts numerator/denominator nanoseconds, so nanoseconds are multiplied by the
  // denominator: at 125/3, 5 CPU-seconds make 120,000,000 ticks.
  const double ticks = cpuNanoseconds * timeBase_.denominator / timeBase_.numerator;
  return ProcessUsage{static_cast<uint64_t>(std::llround(ticks)), process.footprintBytes};
}

core::Expected<int, ProcError> SimProcessTable::hold(pid_t pid) {
  SimWatchedProcess* process = find(pid);
  if (!process) return failure(ESRCH);
  // Entries are not erased, so a handle keeps its index for the life of the table.
  holds_.push_back({pid, process->startStamp, true});
  return static_cast<int>(holds_.size() - 1);
}

core::Expected<HeldReading, ProcError> SimProcessTable::readHeld(int handle, char* path, size_t capacity) {
  // An unknown handle makes at() throw; a negative one turns into a huge index and throws as well.
  const Hold& held = holds_.at(static_cast<size_t>(handle));
  if (!held.open) return failure(EBADF);
  // Each read must still find the held process: one that ended, or whose pid
  // went to another since, is gone.
  auto heldProcess = [&] {
    SimWatchedProcess* process = read(held.pid);
    return process && process->startStamp == held.startStamp ? process : nullptr;
  };
  HeldReading reading;
  SimWatchedProcess* process = heldProcess();
  if (!process) return failure(ESRCH);
  if (process->statusErrno) return failure(process->statusErrno);
  reading.status = ProcessStatus{process->pid, process->parentPid, process->startStamp, process->zombie};
  // Looked up again for each part, since a read can remove or replace the entry and leave the old
  // pointer dangling. With readsUntilGone at 1, the status is read and the call fails here.
  if (!(process = heldProcess())) return failure(ESRCH);
  if (process->usageErrno) return failure(process->usageErrno);
  reading.usage = usageOf(*process);
  // From here on a process that is gone gives ENOENT, as in executablePath, where the earlier
  // steps give ESRCH.
  if (!(process = heldProcess()) || process->zombie) return failure(ENOENT);
  if (process->pathErrno) return failure(process->pathErrno);
  if (process->path.size() + 1 > capacity) return failure(ENOSPC);
  memcpy(path, process->path.c_str(), process->path.size() + 1);
  reading.pathLength = process->path.size();
  return reading;
}

core::Expected<size_t, ProcError> SimProcessTable::heldExecutablePath(int handle, char* path, size_t capacity) {
  const Hold& held = holds_.at(static_cast<size_t>(handle));
  if (!held.open) return failure(EBADF);
  // find does not count as a read, so the whole call costs the one read made in executablePath.
  SimWatchedProcess* process = find(held.pid);
  if (!process || process->startStamp != held.startStamp) return failure(ENOENT);
  return executablePath(held.pid, path, capacity);
}

void SimProcessTable::release(int handle) { holds_.at(static_cast<size_t>(handle)).open = false; }

size_t SimProcessTable::holdsOpen() const {
  size_t open = 0;
  for (const auto& held : holds_) open += held.open;
  return open;
}

core::Expected<void, ProcError> SimProcessTable::signalIdentified(pid_t pid, uint64_t startStamp, const char* path,
                                                                  int signal) {
  SimWatchedProcess* process = find(pid);
  // Pid, stamp and path must all match, otherwise nothing is recorded or ended.
  if (!process || process->startStamp != startStamp || process->path != path) return failure(ESRCH);
  if (process->unkillable) return failure(EPERM);
  signals_.push_back({pid, signal});
  // Other signals are recorded and leave the process as it was.
  if (signal == SIGKILL) removeProcess(pid);
  return {};
}

}  // namespace proc::sim
