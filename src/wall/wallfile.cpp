#include "wallfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "identity.h"
#include "text.h"

std::ifstream ifile;
std::ofstream ofile;

namespace {

const char* const wallfile = "kvxwall.dat";
const char* const lockfile = "kvxwall.lck";

// The next byte of `ifile` with every CR dropped; EOF at the end of the file
// or at a 0x1A byte, which ends the file for every later read too.
int peekbyte() {
  for (;;) {
    int c = ifile.peek();
    if (c == std::char_traits<char>::eof()) return EOF;
    if (c == '\r') {
      ifile.get();
      continue;
    }
    if (c == 0x1A) {
      ifile.setstate(std::ios::eofbit);
      return EOF;
    }
    return c;
  }
}

void writedefaultwall() {
  char message[80];
  std::snprintf(message, sizeof message, "%s Programmed by %s. Reset.", wallver, wauthor);
  for (i = 0; i < kWallEntries; i++) {
    putline("`bright cyan`");
    putline(message);
    putline(walldat);
    putline(wauthor);
  }
}

// What addentry writes: the ten newest records already on disk, then the
// new entry, whose name is written whole (a name longer than a record holds
// is cut when the wall is next read).
kvxwall ondisk[kWallEntries];
const char* addcolor;
const char* addmsg;
const char* adddate;
const char* addname;

void writeaddedwall() {
  for (i = 1; i < kWallEntries; i++) {
    putline(ondisk[i].tcolor);
    putline(ondisk[i].tmsg);
    putline(ondisk[i].tdate);
    putline(ondisk[i].tname);
  }
  putline(addcolor);
  putline(addmsg);
  putline(adddate);
  putline(addname);
}

// Reads eleven records from the open `ifile`.
void readwall(kvxwall* wall) {
  for (i = 0; i < kWallEntries; i++) {
    getfield(wall[i].tcolor, sizeof wall[i].tcolor);
    getfield(wall[i].tmsg, sizeof wall[i].tmsg);
    getfield(wall[i].tdate, sizeof wall[i].tdate);
    getfield(wall[i].tname, sizeof wall[i].tname);
  }
}

void console(const char* what, const char* name, int err) {
  std::fprintf(stdout, "\nkvxwall: %s %s: %s", what, name, std::strerror(err));
  std::fflush(stdout);
}

// Temporary files of `name` left by a node that was killed while writing
// one. Every writer holds the lock, so under it any such file is stale.
void removestale(const char* name) {
  std::size_t length = std::strlen(name);
  DIR* dir = opendir(".");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (std::strlen(e->d_name) == length + 7 && std::strncmp(e->d_name, name, length) == 0 &&
        e->d_name[length] == '.')
      unlink(e->d_name);
  }
  closedir(dir);
}

}  // namespace

bool openorcreate(const char* name, const char* notice, void (*write)(), bool locked) {
  ifile.open(name, std::ios::binary);
  if (ifile.is_open()) return true;
  int err = errno;
  ifile.close();
  if (err != ENOENT) {
    console("cannot read", name, err);  // there, but not ours to replace
    return false;
  }
  std::fputs(notice, stdout);
  std::fflush(stdout);
  int lock = locked ? -1 : lockwall();
  if (locked || lock >= 0) replacefile(name, write, true);
  unlockwall(lock);
  ifile.open(name, std::ios::binary);
  return ifile.is_open();
}

void getfield(char* field, int size) {
  int n = 0;
  int c;
  while (n < size - 1 && (c = peekbyte()) != EOF && c != '\n') {
    field[n++] = static_cast<char>(ifile.get());
  }
  field[n] = '\0';
  while ((c = peekbyte()) != EOF) {
    ifile.get();
    if (c == '\n') break;
  }
}

void putline(const char* text) { ofile << text << "\r\n"; }

int lockwall() {
  int fd = open(lockfile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    console("cannot open", lockfile, errno);
    return -1;
  }
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  while (fcntl(fd, F_SETLKW, &fl) != 0) {
    if (errno == EINTR) continue;
    console("cannot lock", lockfile, errno);
    close(fd);
    return -1;
  }
  return fd;
}

void unlockwall(int fd) {
  if (fd >= 0) close(fd);  // closing the descriptor lets the lock go
}

bool replacefile(const char* name, void (*write)(), bool only_if_missing) {
  struct stat st;
  if (only_if_missing && stat(name, &st) == 0) return true;  // another node made it
  removestale(name);
  char temp[64];
  std::snprintf(temp, sizeof temp, "%s.XXXXXX", name);
  int fd = mkstemp(temp);
  if (fd < 0) {
    console("cannot write", name, errno);
    return false;
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  ofile.open(temp, std::ios::binary | std::ios::trunc);
  write();
  ofile.flush();
  bool ok = ofile.good();
  ofile.close();
  ok = ok && !ofile.fail();
  int err = ok ? 0 : (errno ? errno : EIO);
  if (ok && fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  close(fd);
  if (ok && rename(temp, name) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp);
    console("cannot write", name, err);
    std::fputs(" (left as it was)", stdout);
    std::fflush(stdout);
    return false;
  }
  int dir = open(".", O_RDONLY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);  // the rename itself reaches the disk
    close(dir);
  }
  return true;
}

void loadwall(kvxwall* twall) {
  if (openorcreate(wallfile, "\nCREATING [KVXWALL.DAT]", writedefaultwall, false)) {
    readwall(twall);
  } else {
    for (i = 0; i < kWallEntries; i++) twall[i] = kvxwall{};
  }
  ifile.close();
}

bool addentry(const char* color, const char* msg, const char* date, const char* name) {
  int lock = lockwall();
  if (lock < 0) return false;
  if (!openorcreate(wallfile, "\nCREATING [KVXWALL.DAT]", writedefaultwall, true)) {
    ifile.close();
    unlockwall(lock);
    return false;
  }
  readwall(ondisk);
  ifile.close();
  addcolor = color;
  addmsg = msg;
  adddate = date;
  addname = name;
  bool ok = replacefile(wallfile, writeaddedwall, false);
  unlockwall(lock);
  return ok;
}
