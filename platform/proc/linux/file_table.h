// The file table of the running Linux system, read from /proc.
//
// How the calls map onto /proc (where it is not one-to-one):
// - pid list: the numeric entries of /proc in readdir order (ascending pids);
//   its size is the link count of /proc, which the kernel keeps at the number
//   of processes plus a few fixed entries.
// - owner: the effective user is the owner of the /proc/<pid>/task directory
//   (like /proc/<pid> itself, the kernel keeps it at the process's effective
//   user even for a non-dumpable process, unlike the files, which turn to
//   root), and its link count is two plus the number of threads: one statx.
//   Of another user's process, and of a process of several threads, the state
//   and flags from /proc/<pid>/stat follow: a zombie has ended (ESRCH), a
//   kernel thread runs as root and has no mapped files. The caller's own
//   processes of one thread are not asked for it: one that ended answers
//   ESRCH from its directories, descriptors and mappings.
// - separate tasks: only for a process with more than one thread, each thread
//   of /proc/<pid>/task compared with kcmp (KCMP_FILES, and KCMP_FS for
//   directories) to the main thread and to the tasks already found. The
//   calls about a task then read /proc/<pid>/task/<tid>, and the witness
//   reads /proc/<tid>.
// - every other call of one process goes through a path descriptor on its
//   /proc/<pid> directory, opened once (from a descriptor on /proc kept for
//   the table's life): a pid reused mid-examination then answers ESRCH
//   instead of mixing two processes. A process whose main thread has ended
//   shows as a zombie there, with no descriptors, while its other threads run
//   on holding everything: it is read through the /proc/<pid>/task/<tid>
//   directory of a live thread instead.
// - file identities come from statx with AT_STATX_DONT_SYNC on the magic links
//   (cwd, root, fd/N): the filesystem is never asked to revalidate, so a hung
//   network or FUSE filesystem cannot stall the scan.
// - descriptor list: /proc/<pid>/fd is opened and read once, when its size is
//   asked: a listing that fits the table's buffer is the list, and its size is
//   its count plus one spare entry. Only a longer one is sized by the size of
//   that directory (the number of open descriptors, Linux 6.2; before, the
//   FDSize capacity from the status text) and read again in the caller's
//   buffer. All entries are listed as vnodes: descriptorFile tells sockets,
//   anonymous pipes (by the pipe filesystem's device) and anonymous inodes (no
//   file type) apart, by a status read of the entry relative to that same
//   directory.
// - descriptorFile: a descriptor closed between listing and reading answers
//   EBADF; under the metadata-refusing policy a live one answers ESRCH and one
//   not in the table ENOENT, which is what the witness proof relies on.
// - mapped regions: the PROCMAP_QUERY ioctl on /proc/<pid>/maps (one call per
//   file-backed region, as the walk expects); before Linux 6.11 the maps text,
//   read forward with one cursor per process so that a walk reads it once.
//   The text costs the kernel about twice the queries' time (it writes out
//   every region's path), so it is not read where the queries answer.
//   Since Linux 6.8 either gives a file on a stacked filesystem (overlayfs) as
//   stat() shows it; older kernels give the underlying file there, so such a
//   mapping does not match a target named by stat()'s numbers.
//   A System V shared memory segment maps as a file of the kernel's internal
//   shm mount whose inode is the segment's id, so segment 0 would look like a
//   file with a device and no inode. No path names it: it is left out of the
//   walk (see isSharedMemorySegmentZero). Only a region that looks like that
//   is asked for its name, in a second query; the text has it on every line.
//   A process without an address space is a kernel thread while its working
//   directory still resolves, and has ended once that is gone.
// - the descriptors kept for one process are closed together, by one
//   close_range where they are consecutive numbers.
// - EACCES and EPERM both answer EPERM.
#pragma once

#include "platform/proc/file_table.h"

#include <string_view>

namespace proc::linux_proc {

struct StatLine;

// Whether a mapped region, by its file's identity and the name the kernel
// gives it, is System V shared memory segment 0: a nonzero device, inode 0
// (the segment's id) and the name "/SYSV<key as 8 hex digits> (deleted)".
// Another file could share that name only at the root of a filesystem that
// gives no inode numbers, and as stat() shows it, such a file could not be a
// target either.
bool isSharedMemorySegmentZero(const FileIdentity& file, std::string_view name);

class LinuxFileTable final : public FileTable {
 public:
  // newest: the region queries and descriptor counts of recent kernels where
  // they answer, the /proc texts where not. textOnly: the texts always (for
  // testing the path older kernels take).
  enum class KernelInterfaces { newest, textOnly };
  explicit LinuxFileTable(KernelInterfaces interfaces = KernelInterfaces::newest);
  ~LinuxFileTable() override;
  LinuxFileTable(const LinuxFileTable&) = delete;
  LinuxFileTable& operator=(const LinuxFileTable&) = delete;

  uid_t callerRealUser() override;
  FileAnswer pidListSize() override;
  FileAnswer listPids(pid_t* buffer, size_t bytes) override;
  FileAnswer owner(pid_t pid, OwnerRecord* record) override;
  FileAnswer directories(pid_t pid, DirectoriesRecord* record) override;
  FileAnswer separateTasks(pid_t pid, bool directoriesToo, SeparateTask* buffer, size_t bytes) override;
  FileAnswer descriptorListSize(pid_t pid) override;
  FileAnswer listDescriptors(pid_t pid, DescriptorEntry* buffer, size_t bytes) override;
  FileAnswer descriptorFile(pid_t pid, int fd, DescriptorFileRecord* record) override;
  FileAnswer mappedFile(pid_t pid, uint64_t address, MappedRegionRecord* record) override;

 private:
  // /proc, kept open: every path below it is looked up from there.
  int procDirectory();
  // The /proc/<pid> directory of the process asked about last, or of one of
  // its separate tasks, or -errno. Asked on every call, so the common answer
  // is inline.
  int processDirectory(pid_t pid) { return pid == pid_ && directory_ >= 0 ? directory_ : openProcessDirectory(pid); }
  int openProcessDirectory(pid_t pid);
  bool isSeparateTask(pid_t id) const;
  void forgetProcess();
  // For a process whose main thread has ended while others run on: makes the
  // task directory of a live thread the process's directory; false when no
  // thread lives.
  bool followLiveThread(pid_t pid);
  bool processPresent(pid_t pid);
  // For a process that answered as having no address space, through its
  // open `directory`: whether it has ended (else it is a kernel thread).
  bool endedWithoutAddressSpace(pid_t pid, int directory);
  // The errno of a failed read of a part of `id`: ESRCH for ENOENT, and for a
  // refusal once the process has ended.
  int goneOrError(pid_t id, int error);
  // The stat record of the process's directory, through a descriptor kept for
  // the process: 0 or an errno (ESRCH once it was reaped).
  int readProcessStat(StatLine* line);
  // The fd directory of `id` (the process or a separate task), opened once;
  // or -errno.
  int descriptorDirectory(pid_t id, int directory);

  static constexpr size_t taskCapacity = 64;

  const pid_t ownPid_;
  const uid_t callerUser_;
  int proc_ = -1;
  bool procListed_ = false;  // the pid list was read through proc_
  pid_t pid_ = 0;
  int directory_ = -1;
  int stat_ = -1;  // the stat record of directory_, kept open
  // The thread the directory shows: pid_, or the live thread followed after
  // the main thread ended. Separate tasks are those that differ from it.
  pid_t reference_ = 0;
  uint64_t threads_ = 0;  // of pid_, from its stat record; 0 when not read
  pid_t tasks_[taskCapacity];
  size_t taskCount_ = 0;
  pid_t taskId_ = 0;  // the separate task asked about last, and its directory
  int taskDirectory_ = -1;
  bool regionQueriesWork_;
  bool descriptorCountsWork_;  // the size of /proc/<pid>/fd counts its entries
  bool kernelThread_ = false;   // pid_ is a kernel thread

  // The fd directory of descriptorsOf_ and its first read: the whole list
  // when listingWhole_.
  int descriptors_ = -1;
  pid_t descriptorsOf_ = 0;
  bool descriptorsRead_ = false;  // the directory's position is past its start
  bool listingWhole_ = false;
  size_t listingBytes_ = 0;
  alignas(8) char listing_[65536];

  // The maps cursor of pid_: the file, a window of it, and where the window's
  // unread part starts.
  int maps_ = -1;
  uint64_t noRegionFrom_ = 0;  // the region query found none at or after this (0: not asked)
  uint64_t mapsAddress_ = 0;  // every region ending at or before this was passed
  size_t mapsUsed_ = 0;
  size_t mapsRead_ = 0;
  bool mapsEnded_ = false;
  bool mapsEmpty_ = true;
  char mapsWindow_[32768];
};

}  // namespace proc::linux_proc
