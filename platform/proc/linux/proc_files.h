// Small readers of /proc records shared by the Linux backends. They read into
// caller-supplied buffers and allocate nothing, so the watchdog's loop can use
// them; stateless and thread-safe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "core/expected.h"
#include "platform/proc/proc_error.h"
#include "platform/proc/process_control.h"

namespace proc::linux_proc {

// Reads what the kernel gives for one read of a /proc file into `buffer`, NUL-
// terminated; its length, or -errno. /proc records are produced whole by the
// first read when the buffer is large enough, so one read is the whole record
// (or, for a longer file, its beginning).
ssize_t readRecord(const char* path, char* buffer, size_t capacity);

// Parses the decimal at `text`; advances `text` past it. False when there is none.
bool parseUnsigned(const char*& text, uint64_t* value);

// The fields of a stat record after the command name, which may itself hold
// spaces and parentheses: the record's last ')' closes it. Null when malformed.
const char* fieldsAfterName(const char* record);

// Field `number` (1-based, as in proc(5)) of the fields from fieldsAfterName,
// which begin at field 3 (the state).
const char* statField(const char* fields, int number);

// State, parent and start stamp from one read of /proc/<pid>/stat.
core::Expected<ProcessStatus, ProcError> readProcessStatus(pid_t pid);

// The executable path of `pid` into `buffer`, NUL-terminated; its length.
// ProcErrc::noSpace when the path does not fit. A program whose file was
// removed or replaced while it runs keeps the path it was started from.
core::Expected<size_t, ProcError> readExecutablePath(pid_t pid, char* buffer, size_t capacity);

}  // namespace proc::linux_proc
