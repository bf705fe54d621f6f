// The file side of the process platform: which files the processes of the
// system hold, as descriptors, as working and root directories and as mapped
// regions. An interface so that the open-file finder runs against the real
// system (linux/file_table.h) or a scripted one (sim/file_table.h).
//
// Every call answers like the system call it stands for: the bytes delivered,
// or nothing (0) with an errno in `error`. A count below a record's size is a
// short record. Keeping the raw shape lets the caller apply
// its own rules to each answer (ragged lists, short records, lists that outgrow
// their buffer), and lets a simulated backend produce every one of them. It is
// the one part of the process platform that does not answer with a ProcError.
//
// Single-threaded: an instance may cache state about the process it was last
// asked about, so calls for one process are expected to come together.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace proc {

struct FileAnswer {
  long bytes = 0;  // bytes delivered; 0 (or, from a faulty system, below 0) when nothing came
  int error = 0;   // the errno with the answer, 0 when none was set
};

// A file's identity as a file status call reports it; 0 means the system did
// not say.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct OwnerRecord {
  uid_t effectiveUser = 0;
};

struct DirectoriesRecord {
  FileIdentity current;
  FileIdentity root;  // both 0: the process has no root directory of its own
};

enum class DescriptorKind : uint32_t { vnode = 1, other = 2 };

// One entry of a process's descriptor list: 8 bytes, the list's unit.
struct DescriptorEntry {
  int32_t fd = 0;
  DescriptorKind kind = DescriptorKind::vnode;
};

struct DescriptorFileRecord {
  // False when reading the descriptor showed that it is no file or directory
  // (a socket, a pipe, an anonymous inode): a backend whose list cannot tell the
  // kinds apart says it here instead.
  bool vnode = true;
  FileIdentity file;
};

// A thread of a process that holds files apart from the process's main
// thread: a descriptor table, or a working and root directory, of its own.
// Its id stands for the process in the descriptor and directory calls that
// read what it holds apart.
struct SeparateTask {
  int32_t tid = 0;
  bool ownDescriptors = false;
  bool ownDirectories = false;
};

struct MappedRegionRecord {
  uint64_t address = 0;
  uint64_t size = 0;  // bytes
  FileIdentity file;
};

class FileTable {
 public:
  virtual ~FileTable() = default;

  // The caller's real user id.
  virtual uid_t callerRealUser() = 0;

  // Bytes the pid list needs now (4 per pid), then the list itself into
  // `buffer` of `bytes` bytes, in the system's process order.
  virtual FileAnswer pidListSize() = 0;
  virtual FileAnswer listPids(pid_t* buffer, size_t bytes) = 0;

  // ESRCH: the process is gone.
  virtual FileAnswer owner(pid_t pid, OwnerRecord* record) = 0;
  virtual FileAnswer directories(pid_t pid, DirectoriesRecord* record) = 0;

  // The threads of `pid` that hold a descriptor table (or, with
  // `directoriesToo`, directories) that neither the main thread nor an
  // earlier entry holds, into `buffer`; a buffer filled whole may have been
  // too small. ESRCH: the process is gone; EPERM: the system refuses to
  // compare. Asked right after owner, for the same process.
  virtual FileAnswer separateTasks(pid_t pid, bool directoriesToo, SeparateTask* buffer, size_t bytes) = 0;

  // Bytes the descriptor list needs now, then the list in descriptor order.
  virtual FileAnswer descriptorListSize(pid_t pid) = 0;
  virtual FileAnswer listDescriptors(pid_t pid, DescriptorEntry* buffer, size_t bytes) = 0;

  // What descriptor `fd` of `pid` refers to. ESRCH: the process is gone;
  // EBADF: no such descriptor (fd -1 always, the process being present);
  // ENOENT: the descriptor's file is gone; EPERM: the system refuses to say.
  virtual FileAnswer descriptorFile(pid_t pid, int fd, DescriptorFileRecord* record) = 0;

  // The first file-backed region at or after `address`. EINVAL: none there;
  // ENODATA: the process has no address space at all (so no mapped files).
  virtual FileAnswer mappedFile(pid_t pid, uint64_t address, MappedRegionRecord* record) = 0;
};

}  // namespace proc
