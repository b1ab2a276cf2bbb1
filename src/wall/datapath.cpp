#include "wall/datapath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wall/shared.h"

const char* const wallname = "kvxwall.dat";

// Fills `t` for `name`; false, with `why` set, when `name` is a symlink not
// to be followed.
bool resolve(const char* name, Target& t, const char*& why) {
  std::snprintf(t.path, sizeof t.path, "%s", name);
  struct stat link;
  if (lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) {
    if (link.st_uid != geteuid() && link.st_uid != 0) {
      why = "a symlink someone else made: not followed";
      return false;
    }
    char target[PATH_MAX];
    ssize_t n = readlink(name, target, sizeof target - 1);
    struct stat again;
    // The same link after reading it: nobody swapped it meanwhile.
    if (n <= 0 || lstat(name, &again) != 0 || again.st_ino != link.st_ino || again.st_dev != link.st_dev) {
      why = "a symlink that changed while it was read";
      return false;
    }
    target[n] = '\0';
    std::snprintf(t.path, sizeof t.path, "%s", target);
  }
  const char* slash = std::strrchr(t.path, '/');
  const char* base = slash ? slash + 1 : t.path;
  if (std::strlen(base) > NAME_MAX) {
    why = "a symlink to a name too long";
    return false;
  }
  copybytes(t.base, sizeof t.base, base, std::strlen(base));
  if (!slash)
    copybytes(t.dir, sizeof t.dir, ".", 1);
  else
    copybytes(t.dir, sizeof t.dir, t.path, slash == t.path ? 1 : static_cast<std::size_t>(slash - t.path));
  return true;
}

// Opens the file of `t` without following a symlink and without blocking
// (a FIFO would), and checks that it is a regular file. -1 with errno set
// (ENOENT when there is none; EINVAL when it is not a regular file).
int openregular(const Target& t, int flags, struct stat& st) {
  int fd = open(t.path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// What `t` is, without opening it: 0 for a regular file, else -1 with errno
// set as openregular sets it (ELOOP for a symlink).
int statregular(const Target& t, struct stat& st) {
  if (fstatat(AT_FDCWD, t.path, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISREG(st.st_mode)) return 0;
  errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
  return -1;
}

const char* whynot(int err) {
  if (err == EINVAL) return "not a regular file: not read";
  if (err == ELOOP) return "a symlink to a symlink: not followed";
  return std::strerror(err);
}

mode_t default_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}
