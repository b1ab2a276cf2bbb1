#include "wall/datapath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

namespace {

constexpr int kMostLinks = 40;  // as the system follows at most

// `part` of the folder `cur` is not a folder that opens without following
// a symlink: when it is a symlink of the door's user or root, its target
// goes in front of `rest` (from the root, for an absolute one: `cur` is
// then the root). False, with `why` set, when it is not to be followed.
bool followlink(int& cur, const std::string& part, std::string& rest, int& links, const char** why) {
  struct stat st;
  if ((errno != ELOOP && errno != ENOTDIR) || fstatat(cur, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(st.st_mode)) {
    *why = std::strerror(errno ? errno : ENOTDIR);
    return false;
  }
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    *why = "a folder on the way is a symlink someone else made: not followed";
    return false;
  }
  char target[PATH_MAX];
  ssize_t n = ++links <= kMostLinks ? readlinkat(cur, part.c_str(), target, sizeof target - 1) : -1;
  if (n <= 0) {
    *why = links > kMostLinks ? "too many symlinks on the way" : std::strerror(errno);
    return false;
  }
  target[n] = '\0';
  rest = std::string(target) + (rest.empty() ? "" : "/" + rest);
  if (target[0] == '/') {
    close(cur);
    cur = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  return cur >= 0;
}

}  // namespace

int openfolder(const char* dir, const char** why) {
  const char* said = nullptr;
  std::string rest = dir;
  int links = 0;
  int cur = open(rest[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (cur >= 0 && !rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string part = rest.substr(0, slash);
    rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    int next = openat(cur, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next >= 0) {
      close(cur);
      cur = next;
    } else if (!followlink(cur, part, rest, links, &said)) {
      if (cur >= 0) close(cur);
      cur = -1;
    }
  }
  if (cur < 0 && why) *why = said ? said : std::strerror(errno);
  return cur;
}

int openregular(const Target& t, int flags, struct stat& st) {
  int dirfd = openfolder(t.dir, nullptr);
  if (dirfd < 0) return -1;
  int fd = openat(dirfd, t.base, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  int err = errno;
  close(dirfd);
  if (fd < 0) {
    errno = err;
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int statregular(const Target& t, struct stat& st) {
  int dirfd = openfolder(t.dir, nullptr);
  if (dirfd < 0) return -1;
  int r = statat(dirfd, t.base, st);
  int err = errno;
  close(dirfd);
  errno = err;
  return r;
}

int statat(int dirfd, const char* base, struct stat& st) {
  if (fstatat(dirfd, base, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISREG(st.st_mode)) return 0;
  errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
  return -1;
}

bool wallsown(const struct stat& st) {
  if ((st.st_mode & 002) != 0) return false;
  if ((st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & 020) == 0) return true;
  Target t;
  const char* why = nullptr;
  struct stat wall;
  // The group may write the wall: one of the group's files, writable by it
  // and its owner alone, is as good as the wall itself.
  return resolve(wallname, t, why) && statregular(t, wall) == 0 && (wall.st_mode & 020) != 0 &&
         st.st_gid == wall.st_gid;
}

bool setaside(int dirfd, const char* name) {
  char aside[NAME_MAX + 1];
  std::snprintf(aside, sizeof aside, "%.200s.foreign-%ld", name, static_cast<long>(getpid()));
  if (renameat(dirfd, name, dirfd, aside) != 0) return false;
  console("sets aside", name, "it is not the door's own: a new one of the door's is made in its place");
  return true;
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
