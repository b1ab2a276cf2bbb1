/*
 * Creating a file that must not exist yet serves as the lock, and its descriptor stays open until
 * release to tell that file from a later one at the same path.
 */
#include "wall/busyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "doorkit/doorkit.h"
#include "wall/lock.h"

int takebusy(const char* path, bool wait) {
  if (!path[0]) return -1;
  for (long waited = 0;; waited += 50) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd >= 0 ? fd : -1;  // another error: post as without one
    if (!wait || waited >= kLockWaitMs || !od_pause(50)) return -2;
  }
}

void givebusy(int fd, const char* path) {
  if (fd < 0) return;
  struct stat mine, there;
  // The descriptor is closed only after this check, so the inode number cannot have been reused by
  // another file.
  if (fstat(fd, &mine) == 0 && lstat(path, &there) == 0 && mine.st_ino == there.st_ino && mine.st_dev == there.st_dev)
    unlink(path);
  close(fd);
}
