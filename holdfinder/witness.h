// The witness check: proving that descriptors which answered "no such file"
// cannot hold the target, under a policy that refuses every file-metadata read
// with ESRCH. Under it, asking what a descriptor refers to answers ESRCH for a
// live file, ENOENT only for a descriptor whose file is gone, and EBADF for
// descriptor -1 of a process that is present.
//
// Either holdfinder puts itself under the policy (one-way: it reads no file
// metadata afterwards) or, when it already runs sandboxed, it starts its
// byte-identical sibling holdfinder-witness in --confirm-dead mode and trusts
// only that child's exit status. Single-threaded.
#pragma once

#include "holdfinder/reason.h"
#include "holdfinder/scan.h"
#include "holdfinder/target.h"

namespace holdfinder {

// Proves every entry of `uncertain` dead, by the self check or the witness
// start; Reason::none when all are proved.
Reason witnessCheck(const Target& target, const UncertainTable& uncertain, Platform& platform);

// The --confirm-dead mode: 0 when every pid and descriptor pair of `pairs` is
// proved dead under the policy in force, 2 otherwise.
int confirmDead(int pairCount, char* const* pairs, Platform& platform);

// The three requests of the proof: descriptor -1 answers EBADF, the descriptor
// ENOENT, and descriptor -1 EBADF again.
bool proved_dead(proc::FileTable& files, pid_t pid, int fd);

// 0 for a full record, 5 (EIO) for any other answer that is not "nothing with
// an errno", else that errno.
int descriptor_error(proc::FileTable& files, pid_t pid, int fd);

}  // namespace holdfinder
