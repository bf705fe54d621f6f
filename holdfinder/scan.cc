/*
 * Reads the list of pids and takes each process of the caller's user through four parts: separate
 * threads, directories, descriptors and mapped files. A part answers with a Step, whose reason
 * stops the whole scan and whose nextPid drops the rest of this process. The thread part must run
 * first, because it fills the task table that the directory and descriptor parts walk. Findings go
 * to the report as they are met, so those of earlier processes stay there when a later one fails.
 */
#include "holdfinder/scan.h"

#include <cerrno>
#include <initializer_list>
#include <memory>
#include <new>

namespace holdfinder {
namespace {

using proc::FileAnswer;
using proc::FileIdentity;

// Added to the size the system names, so that a list that grows before it is read still fits: 1024
// bytes are room for 256 more four-byte pids.
constexpr long pidListSlackBytes = 1024;
constexpr long descriptorListSlackBytes = 256;
// Ends the walk of a process whose answers keep advancing without coming to an end. Repeated tries
// at one address count towards it as well.
constexpr uint64_t maximumRegionCalls = 1000000;
// Counts the first try too: the sixth EINVAL at address zero fails, so a process costs at most
// five pauses, 10 ms together.
constexpr int firstRegionTries = 6;
constexpr int64_t firstRegionPauseNanoseconds = 2'000'000;
constexpr size_t taskRoom = 64;
// Descriptors on the target remembered per process while threads with tables
// of their own are read, so that a number both tables hold is one line.
constexpr size_t heldRoom = 1024;

// Nothing came back, with this errno.
bool nothingWith(const FileAnswer& answer, int error) { return answer.bytes <= 0 && answer.error == error; }

// EPERM where the system refuses a whole part of a process (its directories,
// its descriptor list, its mappings): counted as protected, the scan goes on.
bool refused(const FileAnswer& answer) { return nothingWith(answer, EPERM); }

// Rounds up to whole elements, so 10 bytes of a four-byte type give 3. Running out of memory comes
// back as null, not as an exception, and the caller has to test for it.
template <class T>
std::unique_ptr<T[]> allocate(size_t bytes) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[(bytes + sizeof(T) - 1) / sizeof(T)]);
}

// Keeps references to everything it is given, so those objects must outlive run(). The task and
// held tables are reused from process to process, and their counts must be reset before each use.
class Scanner {
 public:
  Scanner(const Target& target, proc::FileTable& files, core::Clock& clock, Report& report, Counters& counters,
          UncertainTable& uncertain)
      : target_(target), files_(files), clock_(clock), report_(report), counters_(counters), uncertain_(uncertain) {}

  Reason run();

 private:
  enum class Next { goOn, nextPid };
  // `next` matters only while `reason` is none, so callers look at the reason first.
  struct Step {
    Reason reason = Reason::none;
    Next next = Next::goOn;
  };
  static Step fail(Reason reason) { return {reason, Next::goOn}; }
  static Step nextPid() { return {Reason::none, Next::nextPid}; }

  // Both numbers must match, because an inode number is unique only within its device.
  bool isTarget(const FileIdentity& file) const {
    return file.device == target_.device && file.inode == target_.inode;
  }

  Reason readPidList(std::unique_ptr<pid_t[]>& list, long& count);
  Reason examine(pid_t pid);
  Step separateTasks(pid_t pid);
  Step directories(pid_t pid);
  // The directories of `id` (the process, or one of its separate tasks).
  Step directoriesOf(pid_t id, bool task, bool& current, bool& root);
  Step descriptors(pid_t pid);
  // The descriptors of table `id`, reported as the process `pid`'s.
  Step descriptorsOf(pid_t pid, pid_t id, bool task);
  Step descriptorList(pid_t pid, std::unique_ptr<proc::DescriptorEntry[]>& list, long& count);
  Step mappedFiles(pid_t pid);
  bool alreadyHeld(int32_t fd) const;

  const Target& target_;
  proc::FileTable& files_;
  core::Clock& clock_;
  Report& report_;
  Counters& counters_;
  UncertainTable& uncertain_;
  uid_t callerUser_ = 0;
  proc::SeparateTask tasks_[taskRoom];
  size_t taskCount_ = 0;  // of the process being examined
  int32_t held_[heldRoom];
  size_t heldCount_ = 0;
};

Reason Scanner::readPidList(std::unique_ptr<pid_t[]>& list, long& count) {
  FileAnswer size = files_.pidListSize();
  if (size.bytes <= 0) return Reason::processListUnreadable;
  long bytes = size.bytes + pidListSlackBytes;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Frees the first buffer before asking for the larger one, so the two never exist together.
    list.reset();
    list = allocate<pid_t>(static_cast<size_t>(bytes));
    if (!list) return Reason::outOfMemory;
    FileAnswer got = files_.listPids(list.get(), static_cast<size_t>(bytes));
    if (got.bytes < 1 || got.bytes % static_cast<long>(sizeof(pid_t)) != 0)
      return Reason::processListUnreadable;
    // An answer that fills the buffer may have been cut off, so only a shorter one is taken as
    // whole. With a named size of 4000 the tries use 5024 and then 10048 bytes.
    if (got.bytes < bytes) {
      count = got.bytes / static_cast<long>(sizeof(pid_t));
      return Reason::none;
    }
    bytes *= 2;
  }
  return Reason::processListDoesNotFit;
}

Reason Scanner::run() {
  callerUser_ = files_.callerRealUser();
  std::unique_ptr<pid_t[]> pids;
  long count = 0;
  if (Reason reason = readPidList(pids, count); reason != Reason::none) return reason;
  for (long i = 0; i < count; ++i) {
    // Checked only when the loop gets there, so processes earlier in the list may already have
    // lines in the report.
    if (pids[i] < 0) return Reason::processListUnreadable;
    // Counted before the process is examined, so the total includes those that turn out to be gone
    // or another user's.
    ++counters_.processes;
    if (Reason reason = examine(pids[i]); reason != Reason::none) return reason;
  }
  return Reason::none;
}

Reason Scanner::examine(pid_t pid) {
  proc::OwnerRecord owner;
  FileAnswer answer = files_.owner(pid, &owner);
  if (nothingWith(answer, ESRCH)) {
    ++counters_.gone;
    return Reason::none;
  }
  // EPERM ends the scan here, unlike in the later parts: without the owner nobody can say whether
  // this process had to be examined.
  if (answer.bytes != static_cast<long>(sizeof owner)) return Reason::ownerUnreadable;
  if (owner.effectiveUser != callerUser_) {
    ++counters_.other_user;
    return Reason::none;
  }
  // The order of the parts is the order of the lines for a process: c, r, h, m.
  for (Step (Scanner::*part)(pid_t) :
       {&Scanner::separateTasks, &Scanner::directories, &Scanner::descriptors, &Scanner::mappedFiles}) {
    Step step = (this->*part)(pid);
    if (step.reason != Reason::none) return step.reason;
    if (step.next == Next::nextPid) break;
  }
  return Reason::none;
}

// Threads may hold a descriptor table or directories apart from the main
// thread's; they are read after it, and what they hold counts as the
// process's.
Scanner::Step Scanner::separateTasks(pid_t pid) {
  // Cleared before the query, so that an early return cannot leave the previous process's threads
  // for the later parts.
  taskCount_ = 0;
  FileAnswer answer = files_.separateTasks(pid, target_.directory, tasks_, sizeof tasks_);
  if (nothingWith(answer, ESRCH)) {
    ++counters_.gone;
    return nextPid();
  }
  if (refused(answer)) {
    ++counters_.protected_items;
    return {};
  }
  // Zero bytes without an error is a good answer: no thread has anything of its own.
  if (answer.bytes < 0 || (answer.bytes == 0 && answer.error != 0) ||
      answer.bytes % static_cast<long>(sizeof(proc::SeparateTask)) != 0)
    return fail(Reason::descriptorListUnreadable);
  // A full table may have been cut off, so 63 separate threads are accepted and 64 are not.
  if (answer.bytes == static_cast<long>(sizeof tasks_)) return fail(Reason::descriptorListDoesNotFit);
  taskCount_ = static_cast<size_t>(answer.bytes) / sizeof(proc::SeparateTask);
  return {};
}

Scanner::Step Scanner::directories(pid_t pid) {
  // A file cannot be a working or root directory, so only a directory target needs these records.
  if (!target_.directory) return {};
  bool current = false, root = false;
  Step step = directoriesOf(pid, false, current, root);
  for (size_t i = 0; i < taskCount_ && step.reason == Reason::none && step.next == Next::goOn; ++i)
    if (tasks_[i].ownDirectories) step = directoriesOf(tasks_[i].tid, true, current, root);
  // The lines wait until the threads are read too, which gives one c and one r line at most per
  // process, and c before r whichever thread held which.
  if (step.reason != Reason::none || step.next == Next::nextPid) return step;
  if (current) report_.line("c %d\n", pid);
  if (root) report_.line("r %d\n", pid);
  return {};
}

Scanner::Step Scanner::directoriesOf(pid_t id, bool task, bool& current, bool& root) {
  proc::DirectoriesRecord record;
  FileAnswer answer = files_.directories(id, &record);
  if (nothingWith(answer, ESRCH)) {
    ++counters_.gone;
    // A thread that ended took its directories with it; the process goes on.
    return task ? Step{} : nextPid();
  }
  if (refused(answer)) {
    ++counters_.protected_items;
    return {};
  }
  if (answer.bytes != static_cast<long>(sizeof record)) return fail(Reason::workingFolderUnreadable);
  if (record.current.device == 0 || record.current.inode == 0)
    return fail(Reason::workingFolderWithoutIdentity);
  // Passes a root of {0, 0} as unknown but stops at {3, 0}.
  if ((record.root.device == 0) != (record.root.inode == 0)) return fail(Reason::rootHalfKnown);
  current = current || isTarget(record.current);
  root = root || isTarget(record.root);
  return {};
}

bool Scanner::alreadyHeld(int32_t fd) const {
  for (size_t i = 0; i < heldCount_; ++i)
    if (held_[i] == fd) return true;
  return false;
}

Scanner::Step Scanner::descriptorList(pid_t pid, std::unique_ptr<proc::DescriptorEntry[]>& list,
                                      long& count) {
  FileAnswer size = files_.descriptorListSize(pid);
  if (size.bytes <= 0) {
    if (size.error == ESRCH) {
      ++counters_.gone;
      return nextPid();
    }
    // The list stays null and the caller's count stays 0, so the caller's loop has nothing to
    // visit and the scan goes on to the next part.
    if (size.error == EPERM) {
      ++counters_.protected_items;
      return {};
    }
    return fail(Reason::descriptorListUnreadable);
  }
  long bytes = size.bytes + descriptorListSlackBytes;
  for (int attempt = 0; attempt < 2; ++attempt) {
    list.reset();
    list = allocate<proc::DescriptorEntry>(static_cast<size_t>(bytes));
    if (!list) return fail(Reason::outOfMemory);
    FileAnswer got = files_.listDescriptors(pid, list.get(), static_cast<size_t>(bytes));
    if (nothingWith(got, ESRCH)) {
      ++counters_.gone;
      return nextPid();
    }
    if (refused(got)) {
      ++counters_.protected_items;
      list.reset();
      return {};
    }
    if (got.bytes < 0 || (got.bytes == 0 && got.error != 0) ||
        got.bytes % static_cast<long>(sizeof(proc::DescriptorEntry)) != 0)
      return fail(Reason::descriptorListUnreadable);
    if (got.bytes < bytes) {
      count = got.bytes / static_cast<long>(sizeof(proc::DescriptorEntry));
      return {};
    }
    bytes *= 2;
  }
  return fail(Reason::descriptorListDoesNotFit);
}

Scanner::Step Scanner::descriptors(pid_t pid) {
  // Reset once per process and not per table, since numbers are compared across the tables of the
  // process.
  heldCount_ = 0;
  Step step = descriptorsOf(pid, pid, false);
  for (size_t i = 0; i < taskCount_ && step.reason == Reason::none && step.next == Next::goOn; ++i) {
    if (!tasks_[i].ownDescriptors) continue;
    step = descriptorsOf(pid, tasks_[i].tid, true);
    // A thread that ended closed its table; the process goes on.
    if (step.reason == Reason::none) step.next = Next::goOn;
  }
  return step;
}

Scanner::Step Scanner::descriptorsOf(pid_t pid, pid_t id, bool task) {
  std::unique_ptr<proc::DescriptorEntry[]> list;
  long count = 0;
  Step listed = descriptorList(id, list, count);
  if (listed.reason != Reason::none || listed.next == Next::nextPid) return listed;
  for (long i = 0; i < count; ++i) {
    const proc::DescriptorEntry entry = list[i];
    if (entry.kind != proc::DescriptorKind::vnode) continue;
    proc::DescriptorFileRecord record;
    FileAnswer answer = files_.descriptorFile(id, entry.fd, &record);
    if (answer.bytes == static_cast<long>(sizeof record)) {
      // The number may have been closed and reused since the list was read, so the record has to
      // confirm the kind.
      if (!record.vnode) continue;
      if (record.file.device == 0 || record.file.inode == 0) return fail(Reason::descriptorWithoutIdentity);
      if (!isTarget(record.file)) continue;
      // With a single table no number can come twice, so nothing is remembered and the limit of
      // heldRoom does not apply.
      if (taskCount_ > 0) {
        // A table copied from another holds the same numbers: one line each.
        if (task && alreadyHeld(entry.fd)) continue;
        if (heldCount_ == heldRoom) return fail(Reason::descriptorListDoesNotFit);
        held_[heldCount_++] = entry.fd;
      }
      report_.line("h %d %d\n", pid, entry.fd);
    } else if (answer.bytes > 0) {
      return fail(Reason::descriptorUnreadable);
    } else if (nothingWith(answer, ESRCH)) {
      ++counters_.gone;
      // For a thread, descriptors() turns this back into going on; for the process itself it ends
      // the examination.
      return nextPid();
    } else if (nothingWith(answer, EBADF)) {
      ++counters_.gone;  // closed meanwhile
    } else if (answer.bytes == 0 && answer.error == ENOENT) {
      // Tested before the entry is stored: 256 fit over the whole scan, and the next one stops it.
      if (uncertain_.count == uncertainCapacity) return fail(Reason::tooManyUnreadableDescriptors);
      // Under the thread's id, which the witness then reads.
      uncertain_.entries[uncertain_.count++] = {id, entry.fd};
    } else if (answer.error == EPERM) {
      ++counters_.protected_items;
    } else {
      return fail(Reason::descriptorUnreadable);
    }
  }
  return {};
}

// Asks for one region at a time, each query starting where the last region ended, until a match,
// an error or the end of the mappings.
Scanner::Step Scanner::mappedFiles(pid_t pid) {
  if (target_.directory) return {};
  uint64_t address = 0;
  int invalidAtStart = 0;
  bool invalidBefore = false;
  for (uint64_t calls = 0;; ++calls) {
    if (calls == maximumRegionCalls) return fail(Reason::mappedFilesDoNotEnd);
    proc::MappedRegionRecord region;
    FileAnswer answer = files_.mappedFile(pid, address, &region);
    if (answer.bytes == static_cast<long>(sizeof region)) {
      invalidBefore = false;
      const FileIdentity& file = region.file;
      // A region without any identity cannot be compared, so it is counted and the walk goes on
      // behind it.
      if (file.device == 0 && file.inode == 0) {
        ++counters_.protected_items;
      } else if (file.device == 0 || file.inode == 0) {
        return fail(Reason::mappedFileHalfKnown);
      } else if (isTarget(file)) {
        report_.line("m %d\n", pid);
        // One m line per process is enough, so the remaining regions are not read.
        return {};
      }
      const uint64_t next = region.address + region.size;
      // A region of size zero at this address, or a sum that wraps past 64 bits, would send the
      // walk back over the same ground for ever.
      if (next <= address) return fail(Reason::mappedFilesDoNotAdvance);
      address = next;
      continue;
    }
    if (answer.bytes > 0) return fail(Reason::mappedFilesUnreadable);
    switch (answer.error) {
      case ESRCH:
        ++counters_.gone;
        return nextPid();
      case ENODATA:  // no address space at all, so nothing mapped
        return {};
      case EPERM:
        ++counters_.protected_items;
        return {};
      case EINVAL:
        // At address zero nothing has been read yet, so EINVAL may pass and is tried again after a
        // pause. Further on, the same address is asked once more without a pause, and a second
        // EINVAL in a row means the end.
        if (address == 0) {
          if (++invalidAtStart == firstRegionTries) return fail(Reason::firstMappedFileUnreadable);
          clock_.sleepFor(firstRegionPauseNanoseconds);
        } else if (invalidBefore) {
          return {};  // no more mapped files
        } else {
          invalidBefore = true;
        }
        continue;
      default:
        return fail(Reason::mappedFilesUnreadable);
    }
  }
}

}  // namespace

Reason scanProcesses(const Target& target, proc::FileTable& files, core::Clock& clock, Report& report,
                     Counters& counters, UncertainTable& uncertain) {
  return Scanner(target, files, clock, report, counters, uncertain).run();
}

}  // namespace holdfinder
