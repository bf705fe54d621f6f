#include "pulsewarden/watchdog.h"

#include <sysexits.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "pulsewarden/budgets.h"

namespace pulsewarden {
namespace {

constexpr size_t childRoom = Watchdog::slotCount + 1;
constexpr int64_t nanosecondsPerSecond = 1000000000;
constexpr int64_t beatNanoseconds = nanosecondsPerSecond;
constexpr pid_t initPid = 1;

void clear(Watchdog::Entry* entry) {
  memset(static_cast<void*>(entry), 0, sizeof *entry);
  entry->hold = -1;
}

}  // namespace

Watchdog::Watchdog(proc::ProcessControl& control, core::Clock& clock, proc::HostPipe& pipe)
    : control_(control), clock_(clock), pipe_(pipe) {}

Watchdog::~Watchdog() { releaseAll(); }

int Watchdog::run(const char* rendererPath, pid_t ownerPid) {
  if (auto status = start(rendererPath, ownerPid)) return *status;
  for (;;)
    if (auto status = turn()) return *status;
}

std::optional<int> Watchdog::start(const char* rendererPath, pid_t ownerPid) {
  snprintf(renderer_path_, sizeof renderer_path_, "%s", rendererPath);
  self_ = control_.ownPid();
  if (!control_.signalByIdentityAvailable()) return EX_UNAVAILABLE;
  auto base = control_.cpuTimeBase();
  if (!base || base->numerator == 0 || base->denominator == 0) return EX_UNAVAILABLE;
  cpu_seconds_per_tick_ = static_cast<double>(base->numerator) / base->denominator / 1e9;
  if (!snapshot(control_, ownerPid, &owner_)) return EX_UNAVAILABLE;
  // Kept for the owner check of every turn; it must show the owner just read.
  auto ownerHold = control_.hold(ownerPid);
  if (!ownerHold) return EX_UNAVAILABLE;
  ownerHold_ = *ownerHold;
  ProcessRecord held;
  if (!snapshotHeld(control_, ownerHold_, ownerPid, &held) || !sameIdentity(held, owner_)) {
    releaseAll();
    return EX_UNAVAILABLE;
  }
  if (!pipe_.makeNonBlocking()) return EX_SOFTWARE;
  pipe_.ignoreBrokenPipe();
  auto now = clock_.nowNanoseconds();
  if (!now) return EX_SOFTWARE;
  lastSample_ = lastBeat_ = *now;
  shared_ = sharedCpuCapacitySeconds;
  if (!sample(0.0)) return fatal();
  static constexpr char readyLine[] = "READY 1\n";
  if (!writeWhole(readyLine, sizeof readyLine - 1)) return fatal();
  return std::nullopt;
}

std::optional<int> Watchdog::turn() {
  switch (pipe_.waitForInput(turnMilliseconds)) {
    case proc::InputWait::failed:
      return fatal();
    case proc::InputWait::ready:
      switch (pipe_.readByte()) {
        case proc::InputRead::endOfFile: return shutDown();
        // The host never writes: anything that arrives means the pipe is not
        // what it should be.
        case proc::InputRead::data: return fatal();
        case proc::InputRead::failed: return fatal();
        case proc::InputRead::wouldBlock: break;
      }
      break;
    case proc::InputWait::timedOut:
      break;
  }
  if (!ownerUnchanged()) return shutDown();
  auto now = clock_.nowNanoseconds();
  if (!now) return EX_SOFTWARE;
  const int64_t elapsed = *now - lastSample_;
  if (elapsed < 0) return fatal();
  if (!sample(static_cast<double>(elapsed) / nanosecondsPerSecond)) return fatal();
  if (*now - lastBeat_ >= beatNanoseconds) {
    static constexpr char beat[] = "BEAT 1\n";
    if (!writeWhole(beat, sizeof beat - 1)) return fatal();
    lastBeat_ = *now;
  }
  lastSample_ = *now;
  return std::nullopt;
}

Watchdog::Entry* Watchdog::slotFor(pid_t pid) {
  Entry* free = nullptr;
  for (auto& entry : tracked()) {
    if (entry.record.pid == pid) return &entry;
    if (!free && entry.record.pid == 0) free = &entry;
  }
  if (free || slotsInUse_ == slotCount) return free;
  // The caller fills the slot it is given.
  return &entries_[slotsInUse_++];
}

bool Watchdog::sample(double elapsedSeconds) {
  // pulsewarden is a child too: a working owner never has 0 children. The
  // extra pid of room tells "more than the table holds".
  pid_t children[childRoom];
  auto listed = control_.listChildren(owner_.pid, children, childRoom);
  if (!listed || *listed < 1 || *listed > slotCount) return false;

  for (auto& entry : tracked()) {
    entry.seen = false;
    entry.delta = 0;
  }
  uint64_t tickTotal = 0;
  uint64_t memorySum = 0;
  ProcessRecord record;
  for (size_t i = 0; i < *listed; ++i) {
    const pid_t pid = children[i];
    if (pid < 1 || pid == self_) continue;
    int hold = -1;
    bool failed = false;
    if (!readRenderer(pid, &record, &hold, &failed)) {
      if (failed) return false;
      continue;
    }
    Entry* entry = slotFor(pid);
    if (!entry) {
      if (hold >= 0) control_.release(hold);
      return false;
    }
    if (hold >= 0 && entry->hold != hold) {
      if (entry->hold >= 0) control_.release(entry->hold);
      entry->hold = hold;
    }
    uint64_t delta;
    double budget;
    if (entry->record.pid != 0 && sameIdentity(entry->record, record)) {
      delta = record.cpu_ticks >= entry->record.cpu_ticks ? record.cpu_ticks - entry->record.cpu_ticks
                                                          : record.cpu_ticks;
      budget = entry->budget;
    } else {
      // New, or a new process under a recycled pid: charged all it has used.
      delta = record.cpu_ticks;
      budget = rendererCpuCapacitySeconds;
    }
    budget = std::min(budget + rendererCpuRefillPerSecond * elapsedSeconds, rendererCpuCapacitySeconds) -
             static_cast<double>(delta) * cpu_seconds_per_tick_;
    entry->record = record;
    entry->seen = true;
    entry->budget = budget;
    entry->delta = delta;
    tickTotal += delta;

    if (record.footprint > rendererMemoryBytes) {
      if (!report_stop(entry->record, "memory")) return false;
      release(entry);
    } else if (budget < 0) {
      if (!report_stop(entry->record, "cpu")) return false;
      release(entry);
    } else {
      memorySum += record.footprint;
    }
  }
  for (auto& entry : tracked())
    if (entry.record.pid != 0 && !entry.seen) release(&entry);

  shared_ = std::min(shared_ + sharedCpuRefillPerSecond * elapsedSeconds, sharedCpuCapacitySeconds) -
            static_cast<double>(tickTotal) * cpu_seconds_per_tick_;
  bool cpuOver = shared_ < 0;
  while (cpuOver || memorySum > sharedMemoryBytes) {
    Entry* chosen = nullptr;
    for (auto& entry : tracked()) {
      if (entry.record.pid == 0) continue;
      if (!chosen || (cpuOver ? entry.delta > chosen->delta : entry.record.footprint > chosen->record.footprint))
        chosen = &entry;
    }
    if (!chosen) return true;
    if (!report_stop(chosen->record, cpuOver ? "total-cpu" : "total-memory")) return false;
    memorySum -= chosen->record.footprint;
    release(chosen);
    if (cpuOver) {
      // At most one renderer per sample pays for the shared CPU budget.
      shared_ = 0;
      cpuOver = false;
    }
  }
  return true;
}

bool Watchdog::readRenderer(pid_t pid, ProcessRecord* record, int* hold, bool* failed) {
  // A slot that tracks this pid reads its process through the kept hold. If
  // that process has ended (or is ending), the pid may name a new child by
  // now: it is read afresh below.
  for (auto& entry : tracked()) {
    if (entry.record.pid != pid || entry.hold < 0) continue;
    if (snapshotHeld(control_, entry.hold, pid, record)) {
      *hold = entry.hold;
      // One that called exec is no renderer any more; its slot goes unseen.
      return record->ppid == owner_.pid && strcmp(record->path, renderer_path_) == 0;
    }
    release(&entry);
    break;
  }
  // The path alone first: most children of a host are not renderers, and
  // they cost one read.
  auto length = control_.executablePath(pid, record->path, sizeof record->path);
  if (!length) {
    *failed = !vanished(pid) && !pathWithheld(pid);
    return false;
  }
  if (strcmp(record->path, renderer_path_) != 0) return false;
  auto held = control_.hold(pid);
  if (!held || !snapshotHeld(control_, *held, pid, record)) {
    if (held) control_.release(*held);
    *failed = !vanished(pid) && !pathWithheld(pid);
    return false;
  }
  if (record->ppid != owner_.pid || strcmp(record->path, renderer_path_) != 0) {
    control_.release(*held);
    return false;
  }
  *hold = *held;
  return true;
}

void Watchdog::release(Entry* entry) {
  if (entry->hold >= 0) control_.release(entry->hold);
  clear(entry);
  while (slotsInUse_ > 0 && entries_[slotsInUse_ - 1].record.pid == 0) --slotsInUse_;
}

void Watchdog::releaseAll() {
  for (auto& entry : tracked())
    if (entry.record.pid != 0) release(&entry);
  if (ownerHold_ >= 0) control_.release(ownerHold_);
  ownerHold_ = -1;
}

bool Watchdog::vanished(pid_t pid) {
  auto status = control_.readStatus(pid);
  // An exiting child passes on to a zombie; so does one just killed.
  if (status) return status->zombie || status->exiting;
  return status.error().code == proc::ProcErrc::gone;
}

bool Watchdog::pathWithheld(pid_t pid) {
  char path[pathCapacity];
  auto length = control_.executablePath(pid, path, sizeof path);
  return !length && (length.error().code == proc::ProcErrc::denied || length.error().code == proc::ProcErrc::noSpace);
}

// The hold keeps the owner's pid and start stamp its own: only its path can
// change (by exec), and a zombie has none.
bool Watchdog::ownerUnchanged() {
  if (control_.parentPid() != owner_.pid) return false;
  char path[pathCapacity];
  auto length = control_.heldExecutablePath(ownerHold_, path, sizeof path);
  return length && strcmp(path, owner_.path) == 0;
}

bool Watchdog::stop_renderer(const ProcessRecord& record, bool final) {
  ProcessRecord fresh;
  if (!snapshot(control_, record.pid, &fresh) || !sameIdentity(fresh, record) ||
      strcmp(fresh.path, renderer_path_) != 0)
    return false;
  if (!final) {
    if (fresh.ppid != owner_.pid || !ownerUnchanged()) return false;
  } else {
    // After the owner ended its children belong to whoever adopted them:
    // pid 1, or the nearest subreaper above the owner, which has adopted us
    // too and is therefore our parent now.
    const bool adopted = fresh.ppid == initPid || fresh.ppid == control_.parentPid();
    if (fresh.ppid != owner_.pid && !adopted) return false;
  }
  return control_.signalIdentified(fresh.pid, fresh.started, fresh.path, SIGKILL).has_value();
}

bool Watchdog::report_stop(const ProcessRecord& record, const char* reason) {
  if (stop_renderer(record, false)) {
    char line[96];
    int length = snprintf(line, sizeof line, "STOP %d %s\n", record.pid, reason);
    return writeWhole(line, static_cast<size_t>(length));
  }
  // Not killed: fine if it is gone (or its pid already names another
  // process), fatal if it is alive and beyond our reach.
  ProcessRecord fresh;
  if (snapshot(control_, record.pid, &fresh)) return !sameIdentity(fresh, record);
  return vanished(record.pid);
}

int Watchdog::fatal() {
  for (auto& entry : tracked())
    if (entry.record.pid != 0) stop_renderer(entry.record, true);
  ProcessRecord fresh;
  if (snapshot(control_, owner_.pid, &fresh) && sameIdentity(fresh, owner_))
    (void)control_.signalIdentified(fresh.pid, fresh.started, fresh.path, SIGKILL);
  releaseAll();
  return EX_SOFTWARE;
}

int Watchdog::shutDown() {
  for (auto& entry : tracked())
    if (entry.record.pid != 0) stop_renderer(entry.record, true);
  releaseAll();
  return EX_OK;
}

bool Watchdog::writeWhole(const char* line, size_t length) {
  return pipe_.writeLine(line, length) == static_cast<long>(length);
}

}  // namespace pulsewarden
