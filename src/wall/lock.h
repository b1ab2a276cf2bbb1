// The lock every node takes before it changes a data file, and the lock of
// the one process that posts the shared wall's exports: byte 0 and byte 1
// of kvxwall.lck beside the wall file, a file that is never replaced.
#pragma once

#include <sys/types.h>

// The lock every node takes before it changes a data file: an exclusive lock
// on the first byte of kvxwall.lck beside the wall file, a file that is
// never replaced, which only those who may write the wall can open. The
// wait is bounded, and it gives up when the call must end. Returns the
// descriptor to give to unlockwall, or -1 (with a line on the console) when
// it cannot.
enum class LockWait {
  UntilCallEnds,  // gives up as soon as the call must end
  Finish,         // goes on to its bound all the same: the bookkeeping of work already done
  Try,            // does not wait at all: busy is ETIMEDOUT at once
};
// How long a lock held by another process is waited for, unless the caller
// says otherwise (the wall's lock: the sysop's [wall] lockwait).
constexpr long kLockWaitMs = 10 * 1000;

int lockwall(LockWait wait = LockWait::UntilCallEnds, long boundms = kLockWaitMs);
void unlockwall(int fd);

// The lock of the one process that posts the shared wall's waiting exports:
// the second byte of kvxwall.lck, taken without waiting. The descriptor to
// give to unlockwall, or -1 when another process has it (or it cannot be
// had).
int lockexport();

// Takes an exclusive lock on `length` bytes of `fd` from `start` (length 0:
// to the end), waiting at most `boundms` while the call goes on. 0 when it
// is had; else the errno of the failure: ETIMEDOUT when the bound passed,
// ECANCELED when the call must end (unless `wait` is Finish).
int waitlock(int fd, off_t start, off_t length, LockWait wait = LockWait::UntilCallEnds, long boundms = kLockWaitMs);
