#include "wall/ftn/busyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorkit/doorkit.h"
#include "wall/lock.h"
#include "wall/shared.h"

namespace {

constexpr long kOldSeconds = 10 * 60;  // a tosser's busy file older than this is worth a word

// This boot's id: a process number is the same process only within one boot.
void bootid(char* out, std::size_t size) {
  copytext(out, size, "-");
  int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[64];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return;
  buf[n] = '\0';
  buf[std::strcspn(buf, "\r\n ")] = '\0';
  if (buf[0]) copytext(out, size, buf);
}

// The mark the door writes into a busy file it takes: its process and boot.
void mark(char* out, std::size_t size) {
  char boot[64];
  bootid(boot, sizeof boot);
  std::snprintf(out, size, "kvxwall %ld %s\n", static_cast<long>(getpid()), boot);
}

// A busy file the door left behind (its process gone, or another boot's) is
// taken back: removed, when it is still the same file. True when it was.
bool takeback(const char* path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st, now;
  char text[128] = "";
  ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, text, sizeof text - 1) : -1;
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  long pid = 0;
  char boot[64] = "", mine[64];
  // Not the door's: another mark, or a file of another user's (who may
  // have written the door's mark into it).
  if (std::sscanf(text, "kvxwall %ld %63s", &pid, boot) != 2 || pid <= 0 || st.st_uid != geteuid()) return false;
  bootid(mine, sizeof mine);
  bool gone = std::strcmp(boot, mine) != 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
  if (!gone || lstat(path, &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) return false;
  console("takes back", path, "a busy file of the door's own whose process is gone");
  return unlink(path) == 0;
}

// Says so when a busy file not the door's has stood longer than any toss
// takes: a tosser that died holding it keeps the shared wall's posts back.
void reportold(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0 || std::time(nullptr) - st.st_mtime < kOldSeconds) return;
  char why[160];
  std::snprintf(why, sizeof why, "it has stood %ld minutes: if no tosser runs, remove it; entries wait till then",
                static_cast<long>((std::time(nullptr) - st.st_mtime) / 60));
  console("waits no longer on", path, why);
}

// The name of the door's marked file beside `path`, for process `pid`.
bool tempname(const char* path, long pid, char* out, std::size_t size) {
  const char* slash = std::strrchr(path, '/');
  int dir = slash ? static_cast<int>(slash - path + 1) : 0;
  int n = std::snprintf(out, size, "%.*s.kvxwall-busy-%ld.tmp", dir, path, pid);
  return n > 0 && static_cast<std::size_t>(n) < size;
}

// A marked file that a killed door left beside `path`, taken away.
void removetemp(const char* path) {
  char temp[1200];
  struct stat st;
  if (tempname(path, static_cast<long>(getpid()), temp, sizeof temp) && lstat(temp, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_uid == geteuid())
    unlink(temp);  // of this very number: a process long gone
}

// Makes the busy file `path` in one step: the mark written whole into a
// file of the door's own beside it, then linked into place, so that a
// busy file of the door's never stands without its mark. Its descriptor,
// or -1 with errno set (EEXIST: another one stands there).
int makebusy(const char* path) {
  char temp[1200], text[128];
  if (!tempname(path, static_cast<long>(getpid()), temp, sizeof temp)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  removetemp(path);
  int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) errno = EPERM;  // another user's thing in the way: not the tosser's busy file
  if (fd < 0) return -1;
  mark(text, sizeof text);
  ssize_t wrote = write(fd, text, std::strlen(text));
  bool ok = wrote == static_cast<ssize_t>(std::strlen(text));
  int err = ok ? 0 : wrote < 0 ? errno : ENOSPC;  // a short write: the disk is full
  if (ok && link(temp, path) != 0) {
    ok = false;
    err = errno;
  }
  unlink(temp);
  if (!ok) {
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

int takebusy(const char* path, bool wait) {
  if (!path[0]) return -1;
  for (long waited = 0;; waited += 50) {
    int fd = makebusy(path);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;  // another error: post as without one
    if (takeback(path)) continue;
    if (waited == 0) reportold(path);
    if (!wait || waited >= kLockWaitMs || !od_pause(50)) return -2;
  }
}

void tidybusy(const char* path) {
  if (path[0]) takeback(path);
}

void givebusy(int fd, const char* path) {
  if (fd < 0) return;
  struct stat mine, there;
  if (fstat(fd, &mine) == 0 && lstat(path, &there) == 0 && mine.st_ino == there.st_ino && mine.st_dev == there.st_dev)
    unlink(path);
  close(fd);
}
