/*
 * Checks identity reads against live processes: the test process itself, whose facts system calls
 * can confirm, and forked children taken through exit and reaping. Waiting with WNOWAIT holds a
 * child in the zombie state until waitpid removes it, so each stage is reached without sleeping.
 * The later tests hold the short read and the reusable LinuxProcessIdentities object to the same
 * answers.
 */
#include "platform/proc/linux/identity.h"

#include "platform/proc/linux/process_identities.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

namespace proc::linux_proc {
namespace {

TEST(ReadIdentity, DescribesTheCallingProcess) {
  auto self = readIdentity(getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->pid, getpid());
  EXPECT_EQ(self->parentPid, getppid());
  EXPECT_EQ(self->realUser, getuid());
  EXPECT_EQ(self->effectiveUser, geteuid());
  EXPECT_FALSE(self->zombie);
  char exe[4096];
  // readlink writes no terminating NUL, so the expected string is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(length, 0);
  EXPECT_EQ(self->executablePath, std::string(exe, static_cast<size_t>(length)));
  // Started within the last hour by the wall clock.
  EXPECT_LE(self->startSeconds, time(nullptr));
  EXPECT_GT(self->startSeconds, time(nullptr) - 3600);
  EXPECT_LT(self->startMicroseconds, 1000000);
}

TEST(ReadIdentity, TellsAZombieAndThenAReapedChildIsGone) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Wait without reaping until the child has exited.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  auto zombie = readIdentity(child);
  ASSERT_TRUE(zombie);
  EXPECT_TRUE(zombie->zombie);
  EXPECT_EQ(zombie->parentPid, getpid());

  // Reaping frees the pid's /proc entry; until this call the zombie could still be read.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  auto gone = readIdentity(child);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ProcErrc::gone);
}

TEST(ReadIdentity, SameProcessComparesPidAndStartStamp) {
  auto self = readIdentity(getpid());
  ASSERT_TRUE(self);
  ProcessIdentity later = *self;
  EXPECT_TRUE(self->sameProcess(later));
  // The same pid with a stamp one tick later stands for a reused pid, which must not pass as the
  // same process.
  later.startTicks += 1;
  EXPECT_FALSE(self->sameProcess(later));
}

// Both values are refused with EINVAL before a /proc path is formed, so the answer is invalid and
// not gone.
TEST(ReadIdentity, RefusesNonPositivePids) {
  EXPECT_EQ(readIdentity(0).error().code, ProcErrc::invalid);
  EXPECT_EQ(readIdentity(-5).error().code, ProcErrc::invalid);
}

}  // namespace
}  // namespace proc::linux_proc

namespace proc::linux_proc {
namespace {

TEST(ReadStartIdentity, AgreesWithTheFullRead) {
  auto full = readIdentity(getpid());
  auto start = readStartIdentity(getpid());
  ASSERT_TRUE(full && start);
  EXPECT_TRUE(full->sameProcess(*start));
  EXPECT_EQ(start->startSeconds, full->startSeconds);
  EXPECT_EQ(start->startMicroseconds, full->startMicroseconds);
  EXPECT_EQ(start->parentPid, full->parentPid);
}

// One object asked again and again about a child that runs, exits and is
// reaped answers each time as a fresh read would, and then about another pid.
TEST(LinuxProcessIdentities, AnswersAsAFreshReadWhileTheProcessChanges) {
  // The pipe keeps the child alive for the first check: it blocks in read until the parent closes
  // the write end.
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  if (child == 0) {
    char byte;
    // The child must drop its inherited copy of the write end. Otherwise the pipe would still have
    // a writer after the parent closes its own, and the read would never see end of file.
    close(release[1]);
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  close(release[0]);
  LinuxProcessIdentities processes;
  auto running = processes.identity(child);
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->zombie);
  EXPECT_TRUE(running->sameProcess(*readStartIdentity(child)));

  // Closing the last write end lets the child's read return 0, and the child exits.
  close(release[1]);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  auto zombie = processes.identity(child);
  ASSERT_TRUE(zombie);
  EXPECT_TRUE(zombie->zombie);
  // Exiting does not change the start stamp, so the zombie still compares equal to the running
  // process.
  EXPECT_TRUE(zombie->sameProcess(*running));

  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  auto gone = processes.identity(child);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ProcErrc::gone);
  // A pid that has just answered gone must not affect the next question about a different one.
  auto self = processes.identity(getpid());
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->sameProcess(*readStartIdentity(getpid())));
  EXPECT_EQ(processes.identity(0).error().code, ProcErrc::invalid);
}

}  // namespace
}  // namespace proc::linux_proc
