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

// What the lock is taken on: kvxwall.lck in the folder of the wall file,
// or, where no kvxwall.lck can be made (a folder the door may not write,
// with a wall it may), the wall file itself, which is then rewritten in
// place and so never replaced.
struct LockFile {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  const char* name = lockname;
};

// A lock file of a user who may not write the wall: not the door's user's
// or root's, nor the wall owner's, nor (where the wall is its group's to
// write) the group's.
bool foreign(const struct stat& lock, const struct stat& wall, bool haswall) {
  if (lock.st_uid == geteuid() || lock.st_uid == 0 || (haswall && lock.st_uid == wall.st_uid)) return false;
  return !(haswall && (wall.st_mode & 020) != 0 && lock.st_gid == wall.st_gid);
}

// Whether what stands at kvxwall.lck, which could not be opened with
// `err` (or is no regular file), is a stranger's thing to set aside: a
// symlink, a FIFO, a socket, a folder, or a file the door may not write
// that is neither its user's nor the wall owner's (root's lock of an older
// run, say). A lock the wall's owner may use is never set aside.
bool intheway(int dirfd, int err, const struct stat& wall, bool haswall) {
  struct stat st;
  if (fstatat(dirfd, lockname, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;
  if (err != EACCES) return false;
  return st.st_uid != geteuid() && !(haswall && st.st_uid == wall.st_uid);
}

// The wall file itself, for a folder where no kvxwall.lck can be made.
int wallaslock(int dirfd, const Target& t) {
  int fd = openat(dirfd, t.base, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    return -1;
  }
  static bool said = false;
  if (fd >= 0 && !said) {
    said = true;
    console("locks", wallname,
            "no kvxwall.lck can be made in its folder: the wall itself is locked and rewritten in place");
  }
  return fd;
}

// Opens the lock beside the wall file. Only those who may write the wall
// may open it, and only to write: a read-only open could take a lock that
// stops every add. -1, with a line on the console, when it cannot.
LockFile openlock() {
  LockFile l;
  Target t;
  const char* why = nullptr;
  if (!resolve(wallname, t, why)) {
    std::snprintf(t.dir, sizeof t.dir, ".");
    std::snprintf(t.base, sizeof t.base, "%s", wallname);
  }
  struct stat wall;
  bool haswall = statregular(t, wall) == 0;
  mode_t bits = (haswall ? wall.st_mode : default_mode()) & 0222;
  bits |= 0200;
  int dirfd = openfolder(t.dir, nullptr);
  struct stat st;
  for (int tries = 0; dirfd >= 0 && tries < 3 && l.fd < 0; ++tries) {
    l.fd = openat(dirfd, lockname, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, bits);
    int err = errno;
    if (l.fd < 0 && (err == EACCES || err == EROFS) && faccessat(dirfd, lockname, F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
      l.fd = wallaslock(dirfd, t);
      l.name = wallname;
      break;
    }
    if (l.fd < 0) {
      if (!intheway(dirfd, err, wall, haswall) || !setaside(dirfd, lockname)) {
        errno = err;
        break;
      }
      continue;
    }
    bool regular = fstat(l.fd, &st) == 0 && S_ISREG(st.st_mode);
    if ((!regular || foreign(st, wall, haswall)) && setaside(dirfd, lockname)) {
      close(l.fd);
      l.fd = -1;
    }
  }
  if (dirfd >= 0) close(dirfd);
  if (l.fd < 0 || fstat(l.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    console("cannot open", lockname, l.fd < 0 ? whynot(errno) : "not a regular file");
    if (l.fd >= 0) close(l.fd);
    l.fd = -1;
    return l;
  }
  if (l.name == lockname && st.st_uid == geteuid() && (st.st_mode & 07777) != bits) fchmod(l.fd, bits);
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  return l;
}

// Whether the lock taken on `l` is still on the file its name gives: one
// set aside (or replaced) meanwhile would be a lock of nobody else's.
bool stillthere(const LockFile& l) {
  Target t;
  const char* why = nullptr;
  if (!resolve(wallname, t, why)) std::snprintf(t.dir, sizeof t.dir, ".");
  int dirfd = openfolder(t.dir, nullptr);
  struct stat st;
  bool same = dirfd >= 0 && fstatat(dirfd, l.name == lockname ? lockname : t.base, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              st.st_dev == l.dev && st.st_ino == l.ino;
  if (dirfd >= 0) close(dirfd);
  return same;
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

int lockwall(LockWait wait, long boundms) {
  for (int tries = 0; tries < 3; ++tries) {
    LockFile l = openlock();
    if (l.fd < 0) return -1;
    int err = waitlock(l.fd, 0, 1, wait, boundms);
    if (err != 0) {
      char held[100];
      std::snprintf(held, sizeof held, "another process has held it for %ld seconds; nothing was written",
                    boundms / 1000);
      console("cannot lock", l.name,
              err == ETIMEDOUT   ? held
              : err == ECANCELED ? "the call ended while it was waited for; nothing was written"
                                 : std::strerror(err));
      close(l.fd);
      return -1;
    }
    if (stillthere(l)) return l.fd;
    close(l.fd);  // set aside while it was waited for: the new one is the lock
  }
  console("cannot lock", lockname, "it is replaced again and again; nothing was written");
  return -1;
}

int lockexport() {
  LockFile l = openlock();
  if (l.fd >= 0 && (!trylock(l.fd, 1, 1) || !stillthere(l))) {
    close(l.fd);
    return -1;
  }
  return l.fd;
}

int waitlock(int fd, off_t start, off_t length, LockWait wait, long boundms) {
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
    if (waited >= boundms) return ETIMEDOUT;
    fl = lockrange(start, length);
    int err = waitslice(fd, fl, std::min(kSliceMs, boundms - waited));
    if (err == 0) return 0;
    if (err != EINTR) return err;
  }
}

void unlockwall(int fd) {
  if (fd >= 0) close(fd);  // closing the descriptor lets the lock go
}
