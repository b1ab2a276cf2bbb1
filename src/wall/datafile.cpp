#include "wall/datafile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "doorkit/doorkit.h"
#include "wall/datapath.h"
#include "wall/lock.h"
#include "wall/shared.h"

std::istringstream ifile;
fdstream ofile;

namespace {

constexpr long kStaleSeconds = 60;  // longer than any add takes: a temporary file this old is stale

// The folder of the door's own beside the file, for its temporary files:
// made 0700 and used only when it is the door's user's and nobody else's.
// -1 when it cannot be had.
// `made` gets the name of a folder made for this one write when another
// user's thing stands in the way of the usual one (to be removed after;
// empty otherwise), so that nobody can force the door to rewrite a file in
// place.
int privatefolder(int dirfd, char* made, std::size_t size) {
  made[0] = '\0';
  char name[40];
  std::snprintf(name, sizeof name, ".kvxwall-tmp-%u", static_cast<unsigned>(geteuid()));
  if (mkdirat(dirfd, name, 0700) != 0 && errno != EEXIST) return -1;
  int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0) return fd;
  if (fd >= 0) close(fd);
  static bool said = false;
  if (!said) console("cannot use", name, "it is not the door's own: a folder of a random name stands in for it");
  said = true;
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char r[8];
    if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return -1;
    std::snprintf(made, size, "%s.", name);
    std::size_t at = std::strlen(made);
    for (int k = 0; k < 8 && at + 1 < size; ++k) made[at++] = letters[r[k] % (sizeof letters - 1)];
    made[at] = '\0';
    if (mkdirat(dirfd, made, 0700) == 0) return openat(dirfd, made, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (errno != EEXIST) break;
  }
  made[0] = '\0';
  return -1;
}

// Removes the temporary files that a node killed while writing left
// behind: this door's pattern ("<name>.<pid>-XXXXXX"), regular files of the
// door's user, whose process is gone, or of `base` and older than any add
// takes (the number may be another process's by now).
void removestale(int priv, const char* base) {
  int fd = dup(priv);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) close(fd);
    return;
  }
  std::size_t length = std::strlen(base);
  std::time_t now = std::time(nullptr);
  while (dirent* e = readdir(dir)) {
    bool mine = std::strncmp(e->d_name, base, length) == 0 && e->d_name[length] == '.';
    const char* dot = std::strrchr(e->d_name, '.');
    char* dash = nullptr;
    long owner = dot ? std::strtol(dot + 1, &dash, 10) : 0;
    if (owner <= 0 || *dash != '-' || std::strlen(dash + 1) != 6) continue;
    struct stat st;
    bool gone = kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH;
    if (fstatat(priv, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        (gone || (mine && st.st_mtime < now - kStaleSeconds)))
      unlinkat(priv, e->d_name, 0);
  }
  closedir(dir);
}

// A new temporary file "<base>.<pid>-XXXXXX" in `priv`, its name in `name`.
int maketemp(int priv, const char* base, char* name, std::size_t size) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char r[6];
    if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return -1;
    char tail[7];
    for (int k = 0; k < 6; ++k) tail[k] = letters[r[k] % (sizeof letters - 1)];
    tail[6] = '\0';
    int n = std::snprintf(name, size, "%s.%ld-%s", base, static_cast<long>(getpid()), tail);
    if (n < 0 || static_cast<std::size_t>(n) >= size) return -1;
    int fd = openat(priv, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The door's rewrite where no temporary file can be made: the file itself,
// under the lock. A crash in the middle leaves it half written.
bool rewriteinplace(int dirfd, const Target& t, const char* name, Writer write, const void* what, bool flush) {
  struct stat st;
  int fd = openat(dirfd, t.base, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
    errno = EINVAL;
  }
  if (fd < 0) {
    console("cannot write", name, whynot(errno));
    return false;
  }
  static bool warned = false;
  if (!warned) {
    warned = true;
    console("writes", name, "in place: no temporary file can be made beside it, so an add is not safe from a crash");
  }
  ofile.open(fd);
  write(what);
  bool ok = ofile.close();
  off_t length = lseek(fd, 0, SEEK_CUR);
  int err = ok ? 0 : errno;
  if (ok && (length < 0 || ftruncate(fd, length) != 0 || (flush && fsync(fd) != 0))) {
    ok = false;
    err = errno;
  }
  close(fd);
  if (!ok) console("cannot write", name, std::strerror(err ? err : EIO));
  return ok;
}

// Fills the temporary file `fd` (named `temp` in the folder `priv`) with
// `write(what)`, flushes it to disk and renames it over `base` in the
// folder `dirfd`, flushed too (neither, without `flush`). False, with a
// console line, when any of it fails: the temporary file is gone, the old
// file as it was.
bool fillandrename(int fd, int priv, const char* temp, int dirfd, const char* base, const char* name, Writer write,
                   const void* what, bool flush) {
  ofile.open(fd);
  write(what);
  bool ok = ofile.close();
  int err = ok ? 0 : (errno ? errno : EIO);
  if (ok && flush && fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  close(fd);
  if (ok && renameat(priv, temp, dirfd, base) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlinkat(priv, temp, 0);
    char line[256];
    std::snprintf(line, sizeof line, "%s (left as it was)", std::strerror(err));
    console("cannot write", name, line);
  } else if (flush) {
    fsync(dirfd);  // the rename itself reaches the disk
  }
  return ok;
}

}  // namespace

int fdstream::fdbuf::overflow(int c) {
  if (c == traits_type::eof()) return 0;
  char b = static_cast<char>(c);
  return xsputn(&b, 1) == 1 ? c : traits_type::eof();
}

std::streamsize fdstream::fdbuf::xsputn(const char* s, std::streamsize n) {
  if (fd < 0 || failed) return 0;
  pending.append(s, static_cast<std::size_t>(n));
  return n;
}

int fdstream::fdbuf::sync() {
  std::size_t done = 0;
  while (done < pending.size() && fd >= 0 && !failed) {
    ssize_t w = ::write(fd, pending.data() + done, pending.size() - done);
    if (w > 0)
      done += static_cast<std::size_t>(w);
    else if (w < 0 && errno == EINTR)
      continue;
    else
      failed = true;
  }
  pending.clear();
  return failed ? -1 : 0;
}

bool fdstream::close() {
  flush();
  bool ok = good() && !buf_.failed;
  buf_.fd = -1;
  buf_.failed = false;
  buf_.pending.clear();
  return ok;
}

DataFile readdata(const char* name, bool trusted, std::size_t most) {
  ifile.clear();
  ifile.str("");
  Target t;
  const char* why = nullptr;
  if (!resolve(name, t, why)) {
    console("cannot read", name, why);
    return DataFile::Refused;
  }
  struct stat st;
  int fd = openregular(t, O_RDONLY, st);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return DataFile::Missing;
    console("cannot read", name, whynot(err));
    // A symlink not followed or a thing that is no file is refused; any
    // other failure (no permission, an I/O error) leaves what it holds
    // unknown.
    return err == ELOOP || err == EINVAL ? DataFile::Refused : DataFile::Failed;
  }
  if (trusted && ((st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & 022) != 0)) {
    close(fd);
    console("cannot use", name,
            "other users may change it: it must be the door's user's or root's, writable by no one else");
    return DataFile::Refused;
  }
  std::string content;
  char buf[8192];
  ssize_t n;
  while (content.size() < most && (n = read(fd, buf, std::min(sizeof buf, most - content.size()))) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      console("cannot read", name, std::strerror(err));
      return DataFile::Failed;
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  ifile.str(content);
  return DataFile::Read;
}

DataFile openorcreate(const char* name, const char* notice, Writer write, bool locked) {
  DataFile got = readdata(name);
  if (got != DataFile::Missing) return got;
  std::fputs(notice, stdout);
  std::fflush(stdout);
  int lock = locked ? -1 : lockwall();
  if (locked || lock >= 0) replacefile(name, write, nullptr, true);
  unlockwall(lock);
  got = readdata(name);
  return got == DataFile::Missing ? DataFile::Refused : got;
}

bool replacefile(const char* name, Writer write, const void* what, bool only_if_missing, bool own, bool flush) {
  Target t;
  const char* why = nullptr;
  if (!resolve(name, t, why)) {
    console("cannot write", name, why);
    return false;
  }
  const char* folderwhy = nullptr;
  int dirfd = openfolder(t.dir, &folderwhy);
  if (dirfd < 0) {
    console("cannot write", name, folderwhy);
    return false;
  }
  struct stat old;
  bool had = statat(dirfd, t.base, old) == 0;
  if (!had && errno != ENOENT) {
    console("cannot write", name, whynot(errno));
    close(dirfd);
    return false;
  }
  if (only_if_missing && had) {  // another node made it
    close(dirfd);
    return true;
  }
  char made[64];
  int priv = privatefolder(dirfd, made, sizeof made);
  if (priv < 0) {
    bool ok = had && rewriteinplace(dirfd, t, name, write, what, flush);
    if (!had) console("cannot write", name, std::strerror(errno));
    close(dirfd);
    return ok;
  }
  removestale(priv, t.base);
  char temp[NAME_MAX + 1];
  int fd = maketemp(priv, t.base, temp, sizeof temp);
  if (fd < 0) {
    int err = errno;
    close(priv);
    if (made[0]) unlinkat(dirfd, made, AT_REMOVEDIR);
    bool ok = had && rewriteinplace(dirfd, t, name, write, what, flush);
    if (!had) console("cannot write", name, std::strerror(err));
    close(dirfd);
    return ok;
  }
  // The new file takes the old one's owner, group and mode where it can.
  if (had && fchown(fd, old.st_uid, old.st_gid) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  fchmod(fd, had ? old.st_mode & 07777 : own ? default_mode() & ~static_cast<mode_t>(022) : default_mode());
  bool ok = fillandrename(fd, priv, temp, dirfd, t.base, name, write, what, flush);
  close(priv);
  if (made[0]) unlinkat(dirfd, made, AT_REMOVEDIR);
  close(dirfd);
  return ok;
}

bool flushdata(const char* name) {
  Target t;
  const char* why = nullptr;
  if (!resolve(name, t, why)) return false;
  int dirfd = openfolder(t.dir, nullptr);
  if (dirfd < 0) return false;
  int fd = openat(dirfd, t.base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  // A file that is not there (or is no file of the door's) has nothing to
  // flush but its folder.
  bool ok =
      fd < 0 ? errno == ENOENT || errno == ELOOP : fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || fsync(fd) == 0);
  int err = ok ? 0 : errno;
  if (fd >= 0) close(fd);
  // The file's data first, then its name: a rename never reaches the disk
  // before what it names.
  ok = ok && fsync(dirfd) == 0;
  if (!ok) err = err ? err : errno;
  close(dirfd);
  if (!ok) errno = err ? err : EIO;
  return ok;
}

void tidytemps() {
  Target t;
  const char* why = nullptr;
  if (!resolve(wallname, t, why)) return;
  int dirfd = openfolder(t.dir, nullptr);
  if (dirfd < 0) return;
  char name[40];
  std::snprintf(name, sizeof name, ".kvxwall-tmp-%u", static_cast<unsigned>(geteuid()));
  int priv = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (priv >= 0 && fstat(priv, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0) removestale(priv, "");
  if (priv >= 0) close(priv);
  close(dirfd);
}

void putline(const char* text) { ofile << text << "\r\n"; }

// The next byte of `ifile` with every CR dropped; EOF at the end of the file
// or at a 0x1A byte, which ends the file for every later read too. Read
// through the stream's buffer: a wall is read a byte at a time.
static int peekbyte() {
  if (ifile.eof()) return EOF;
  std::streambuf* b = ifile.rdbuf();
  for (;;) {
    int c = b->sgetc();
    if (c == std::char_traits<char>::eof() || c == 0x1A) {
      ifile.setstate(std::ios::eofbit);
      return EOF;
    }
    if (c != '\r') return c;
    b->sbumpc();
  }
}

void getfield(char* field, int size) {
  std::streambuf* b = ifile.rdbuf();
  int n = 0;
  int c;
  while (n < size - 1 && (c = peekbyte()) != EOF && c != '\n') {
    field[n++] = static_cast<char>(b->sbumpc());
  }
  field[n] = '\0';
  while ((c = peekbyte()) != EOF) {
    b->sbumpc();
    if (c == '\n') break;
  }
}
