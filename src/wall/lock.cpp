#include "wall/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "doorkit/doorkit.h"
#include "wall/datapath.h"
#include "wall/shared.h"

namespace {

const char* const lockname = "kvxwall.lck";

// Opens kvxwall.lck beside the wall file. Only those who may write the wall
// may open it, and only to write: a read-only open could take a lock that
// stops every add. -1, with a line on the console, when it cannot.
int openlock() {
  Target t;
  const char* why = nullptr;
  if (!resolve(wallname, t, why)) std::snprintf(t.dir, sizeof t.dir, ".");
  struct stat wall;
  mode_t bits = (statregular(t, wall) == 0 ? wall.st_mode : default_mode()) & 0222;
  bits |= 0200;
  int dirfd = openfolder(t.dir, nullptr);
  int fd = dirfd >= 0 ? openat(dirfd, lockname, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, bits) : -1;
  if (dirfd >= 0) close(dirfd);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    console("cannot open", lockname, fd < 0 ? whynot(errno) : "not a regular file");
    if (fd >= 0) close(fd);
    return -1;
  }
  if (st.st_uid == geteuid() && (st.st_mode & 07777) != bits) fchmod(fd, bits);
  return fd;
}

// A lock of the open file itself (where the system has them), so that each
// of the door's locks on kvxwall.lck is let go only by closing its own
// descriptor; it keeps out other processes' locks of either kind alike.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK, kSetLockWait = F_OFD_SETLKW;
#else
constexpr int kSetLock = F_SETLK, kSetLockWait = F_SETLKW;
#endif

struct flock lockrange(off_t start, off_t length) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return fl;
}

bool trylock(int fd, off_t start, off_t length) {
  struct flock fl = lockrange(start, length);
  return fcntl(fd, kSetLock, &fl) == 0;
}

// A wait for a lock is a blocking wait, which the system ends the moment the
// lock is free, cut into slices by a timer so that the call goes on between
// them (keys, output, signals, the clock).
constexpr long kSliceMs = 20;

// Waits at most `ms` for the lock; 0 when it is had, else the errno (EINTR
// when the slice ended first).
int waitslice(int fd, struct flock& fl, long ms) {
  od_interrupt_after(ms);
  int err = fcntl(fd, kSetLockWait, &fl) == 0 ? 0 : errno;
  od_interrupt_after(0);
  return err;
}

}  // namespace

int lockwall(LockWait wait) {
  int fd = openlock();
  if (fd < 0) return -1;
  int err = waitlock(fd, 0, 1, wait);
  if (err != 0) {
    console("cannot lock", lockname,
            err == ETIMEDOUT   ? "another process has held it for 10 seconds; nothing was written"
            : err == ECANCELED ? "the call ended while it was waited for; nothing was written"
                               : std::strerror(err));
    close(fd);
    return -1;
  }
  return fd;
}

int lockexport() {
  int fd = openlock();
  if (fd >= 0 && !trylock(fd, 1, 1)) {
    close(fd);
    return -1;
  }
  return fd;
}

int waitlock(int fd, off_t start, off_t length, LockWait wait) {
  struct flock fl = lockrange(start, length);
  if (fcntl(fd, kSetLock, &fl) == 0) return 0;
  if (errno != EAGAIN && errno != EACCES && errno != EINTR) return errno;
  if (wait == LockWait::Try) return ETIMEDOUT;
  auto begun = std::chrono::steady_clock::now();
  for (;;) {
    // The call goes on between the slices; when it must end, the wait gives
    // up and the caller unwinds.
    if (!od_pause(0) && wait == LockWait::UntilCallEnds) return ECANCELED;
    long waited = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count());
    if (waited >= kLockWaitMs) return ETIMEDOUT;
    fl = lockrange(start, length);
    int err = waitslice(fd, fl, std::min(kSliceMs, kLockWaitMs - waited));
    if (err == 0) return 0;
    if (err != EINTR) return err;
  }
}

void unlockwall(int fd) {
  if (fd >= 0) close(fd);  // closing the descriptor lets the lock go
}
