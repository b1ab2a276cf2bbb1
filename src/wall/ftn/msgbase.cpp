#include "wall/ftn/msgbase.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wall/datafile.h"
#include "wall/ftn/basefile.h"
#include "wall/shared.h"

namespace {

constexpr std::size_t kMsgFileHeader = 190;
constexpr long kWriteSeconds = 60;  // longer than a tosser takes to write one message
constexpr unsigned kMsgLocal = 0x0100;

// The number of a file named N.msg (no leading zero), or 0.
// Tossers number messages in 32 bits: a file numbered past that (a
// restore, a tool that numbers otherwise) is none the tosser will ever
// follow, and taken as a read point or a post's number it would leave
// every later message behind it.
constexpr unsigned long kHighestNumber = 0xFFFFFFFFul;

unsigned long msgnumber(const char* name) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(name, &end, 10);
  if (end == name || std::strcmp(end, ".msg") != 0 || name[0] == '0' || name[0] == '-' || name[0] == '+') return 0;
  if (errno == ERANGE || v > kHighestNumber) {
    static bool said = false;  // once a run
    if (!said) console("passes over", name, "a message number past any a tosser gives (2^32 - 1)");
    said = true;
    return 0;
  }
  return v;
}

// Calls `each` with every message number in the folder.
template <typename Each>
bool eachnumber(int dirfd, Each each) {
  int fd = dup(dirfd);
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) close(fd);
    return false;
  }
  rewinddir(d);
  while (dirent* e = readdir(d))
    if (unsigned long v = msgnumber(e->d_name)) each(v);
  closedir(d);
  return true;
}

// The numbers of the N.msg files in `dir` above `after`, smallest first,
// at most `max` of them (the smallest: the rest come next time, kept in a
// heap so that a large folder costs a logarithm a file, not `max`); the
// highest number there in `highest`.
std::size_t listmsg(int dirfd, unsigned long after, unsigned long* numbers, std::size_t max, unsigned long& highest) {
  highest = 0;
  std::size_t n = 0;
  eachnumber(dirfd, [&](unsigned long v) {
    highest = std::max(highest, v);
    if (v <= after || max == 0) return;
    if (n < max) {
      numbers[n++] = v;
      std::push_heap(numbers, numbers + n);
    } else if (v < numbers[0]) {
      std::pop_heap(numbers, numbers + n);
      numbers[n - 1] = v;
      std::push_heap(numbers, numbers + n);
    }
  });
  std::sort_heap(numbers, numbers + n);
  return n;
}

// The highest message number in the folder (0: none).
unsigned long highestmsg(int dirfd) {
  unsigned long highest = 0;
  eachnumber(dirfd, [&](unsigned long v) { highest = std::max(highest, v); });
  return highest;
}

// What this run knows of a folder's numbers: every one up to `top` has
// been looked at (the import read the folder that far, or a post took it).
struct Known {
  dev_t dev = 0;
  ino_t ino = 0;
  unsigned long top = 0;
};
Known known;

// `top` looked at in the folder `dir` (its fstat); with `listed`, the
// folder's highest number as a listing found it, which replaces whatever
// was known.
void knowtop(const struct stat& dir, unsigned long top, bool listed = false) {
  if (listed || known.dev != dir.st_dev || known.ino != dir.st_ino) known = Known{dir.st_dev, dir.st_ino, 0};
  known.top = std::max(known.top, top);
}

unsigned long knowntop(const struct stat& dir) {
  return known.dev == dir.st_dev && known.ino == dir.st_ino ? known.top : 0;
}

bool numbertaken(int dirfd, unsigned long n) {
  char name[32];
  std::snprintf(name, sizeof name, "%lu.msg", n);
  struct stat st;
  return fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

constexpr unsigned long kPostWalk = 1024;  // the tosser's messages since, at most, looked past one by one
constexpr unsigned long kPostLook = 64;    // numbers past a post's that must be free as well

// The number for a post: past every message in the folder. From what this
// run knows, the numbers past it are looked at one by one (the tosser
// numbers its messages in order, past its highest), and the next 64 past
// the free one must be free as well; where one is not (messages removed
// between the tosser's), or where nothing is known, the folder is listed.
// So a post costs the same in an area of 100,000 messages as in an empty
// one.
unsigned long nextfree(int dirfd, const struct stat& dir) {
  unsigned long top = knowntop(dir), n = std::max(top + 1, 2ul);  // 1.msg is the tosser's
  bool sure = top > 0;
  for (unsigned long walked = 0; sure && numbertaken(dirfd, n); ++n) sure = ++walked <= kPostWalk;
  for (unsigned long k = 1; sure && k <= kPostLook; ++k) sure = !numbertaken(dirfd, n + k);
  return sure ? n : std::max(highestmsg(dirfd) + 1, 2ul);
}

// A folder's modification time, as "<seconds>.<nanoseconds>".
void timetext(const struct stat& st, char* out, std::size_t size) {
  std::snprintf(out, size, "%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
}

// The new messages' numbers, as listmsg gives them. A listing taken while
// the tosser adds messages may lack one made during it and still hold a
// later one: a directory read need not return names added while it runs.
// Every message made before the first listing ended is in a second one,
// and the tosser numbers them in order, so the second listing up to the
// first one's last number holds every message the first one should have.
// A folder that did not change while it was listed needs no second
// listing: its modification time, older than a second when the listing
// began (a change then would be in a later tick of the clock), the same
// after it. `quiet` gets that time when the listing holds the whole folder
// and the folder was older than three seconds (a clock of two-second
// ticks included) and did not change: while the folder keeps it, it has
// nothing the listing did not see. Else it is empty.
std::size_t listnew(int dirfd, unsigned long after, unsigned long* numbers, std::size_t max, unsigned long& highest,
                    char* quiet, std::size_t quietsize) {
  quiet[0] = '\0';
  struct stat before {};
  struct stat done {};
  bool looked = fstat(dirfd, &before) == 0;
  std::time_t now = std::time(nullptr);
  std::size_t count = listmsg(dirfd, after, numbers, max, highest);
  bool same = looked && fstat(dirfd, &done) == 0 && before.st_mtim.tv_sec == done.st_mtim.tv_sec &&
              before.st_mtim.tv_nsec == done.st_mtim.tv_nsec;
  if (same && count < max && before.st_mtime < now - 3) timetext(before, quiet, quietsize);
  if (count == 0) return 0;
  if (same && before.st_mtime < now - 1) return count;
  unsigned long upto = numbers[count - 1], again = 0;
  quiet[0] = '\0';
  count = listmsg(dirfd, after, numbers, max, again);
  highest = std::max(highest, again);
  while (count > 0 && numbers[count - 1] > upto) --count;
  return count;
}

// The whole file of message `number` into `file` (at most `size` bytes):
// its length, or -1. A message is whole when its text ends with its NUL:
// one the tosser is still writing sets `writing`, so that the read stops
// before it and the read point never passes it; one that stays cut short
// longer than any write takes is damaged. A read that fails (an I/O error,
// not the file's end) sets `err`.
ssize_t readfile(int dirfd, const char* file_name, unsigned char* file, std::size_t size, bool& writing, int& err) {
  writing = false;
  err = 0;
  int fd = openat(dirfd, file_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT && errno != ELOOP) err = errno;  // there, but not to be had now
  struct stat fst {};
  bool regular = fd >= 0 && fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode);
  char last = 1;
  ssize_t tail = regular && fst.st_size > static_cast<off_t>(kMsgFileHeader) ? pread(fd, &last, 1, fst.st_size - 1) : 0;
  if (tail < 0) err = errno;
  bool whole = tail == 1 && last == '\0';
  ssize_t got = whole ? read(fd, file, size) : -1;
  if (whole && got < 0) err = errno;
  if (fd >= 0) close(fd);
  writing = regular && !whole && std::time(nullptr) - fst.st_mtime < kWriteSeconds;
  return got;
}

// The message in `file` (`got` bytes, a header and more) into `m`.
void parsemsg(const unsigned char* file, std::size_t got, unsigned long number, echomsg& m) {
  m = echomsg{};
  m.number = number;
  m.local = get16(file + 186) & kMsgLocal;
  copybytes(m.from, sizeof m.from, reinterpret_cast<const char*>(file), 36);
  copybytes(m.to, sizeof m.to, reinterpret_cast<const char*>(file + 36), 36);
  copybytes(m.subject, sizeof m.subject, reinterpret_cast<const char*>(file + 72), 72);
  copybytes(m.text, sizeof m.text, reinterpret_cast<const char*>(file + kMsgFileHeader), got - kMsgFileHeader);
  // "DD Mon YY  HH:MM:SS"
  std::tm tm{};
  char stamp[21];
  copybytes(stamp, sizeof stamp, reinterpret_cast<const char*>(file + 144), 20);
  if (strptime(stamp, "%d %b %y", &tm)) {
    std::strftime(m.date, sizeof m.date, "%m/%d/%y", &tm);
    tm.tm_isdst = -1;
    std::time_t at = std::mktime(&tm);
    m.written = at == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(at);
  }
  originaddress(m.text, m.oaddr, sizeof m.oaddr);
  // The MSGID is a kludge line of the text.
  if (const char* id = std::strstr(m.text, "\001MSGID: ")) {
    const char* end = std::strchr(id, '\r');
    copybytes(m.msgid, sizeof m.msgid, id + 8, end ? static_cast<std::size_t>(end - id - 8) : std::strlen(id + 8));
  }
}

// The file of a message to post: header and text, NUL-ended; its size.
std::size_t buildfile(const echomsg& m, unsigned char* file) {
  std::memcpy(file, m.from, std::min(std::strlen(m.from), std::size_t{35}));
  std::memcpy(file + 36, m.to, std::min(std::strlen(m.to), std::size_t{35}));
  std::memcpy(file + 72, m.subject, std::min(std::strlen(m.subject), std::size_t{71}));
  std::time_t now = localclock();
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(reinterpret_cast<char*>(file + 144), 20, "%d %b %y  %H:%M:%S", &tm);
  unsigned zone = 0, net = 0, node = 0;
  if (std::sscanf(m.oaddr, "%u:%u/%u", &zone, &net, &node) == 3) {
    put16(file + 168, node);  // origNode
    put16(file + 172, net);   // origNet
    put16(file + 174, net);   // destNet: echomail goes to the net's links
  }
  put16(file + 186, kMsgLocal);
  std::size_t textlen = std::strlen(m.text);
  std::memcpy(file + kMsgFileHeader, m.text, textlen);
  return kMsgFileHeader + textlen + 1;
}

}  // namespace

bool postmsg(const char* dir, const echomsg& m, const char** why) {
  unsigned char file[kMsgFileHeader + sizeof m.text + 1] = {};
  std::size_t size = buildfile(m, file);
  // Written whole under a name the tosser does not read, then linked to the
  // next free number: a scan never meets half a message, and no number is
  // taken twice. The folder is opened once and every name is taken in it.
  int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  char temp[64], name[32];
  std::snprintf(temp, sizeof temp, ".kvxwall-%ld.tmp", static_cast<long>(getpid()));
  int fd = openat(dirfd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST && unlinkat(dirfd, temp, 0) == 0)  // left by a killed run of the same number
    fd = openat(dirfd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    *why = std::strerror(errno);
    close(dirfd);
    return false;
  }
  errno = 0;
  ssize_t wrote = write(fd, file, size);
  if (wrote >= 0 && wrote < static_cast<ssize_t>(size)) errno = ENOSPC;  // the disk took less: it is full
  bool ok = wrote == static_cast<ssize_t>(size) && fsync(fd) == 0;
  close(fd);
  struct stat folder {};
  if (ok && fstat(dirfd, &folder) != 0) ok = false;
  for (unsigned long n = ok ? nextfree(dirfd, folder) : 0; ok; ++n) {
    std::snprintf(name, sizeof name, "%lu.msg", n);
    if (linkat(dirfd, temp, dirfd, name, 0) == 0) {
      knowtop(folder, n);
      break;
    }
    if (errno != EEXIST) ok = false;
  }
  if (!ok) *why = std::strerror(errno ? errno : EIO);
  unlinkat(dirfd, temp, 0);
  // The message's name on disk before the door counts it as posted.
  if (ok && fsync(dirfd) != 0) {
    ok = false;
    *why = std::strerror(errno);
  }
  close(dirfd);
  return ok;
}

namespace {

// The new messages' numbers of one folder, listed once an import and kept
// for its later batches: the import reads on from here while it holds
// numbers past the read point, so a backlog is listed once, not once a
// batch. Whatever comes later is past its last number, and is listed when
// the import gets there.
constexpr std::size_t kListed = 65536;
struct Listing {
  dev_t dev = 0;
  ino_t ino = 0;
  unsigned long after = 0;  // the read point it was listed from
  unsigned long highest = 0;
  char quiet[48] = "";  // see listnew
  std::size_t count = 0;
  unsigned long numbers[kListed];
};
char readquiet[48];  // the folder's time when the last read took all it held, else empty

// The numbers past `after` in the folder `dirfd`, from the listing kept or
// a new one: their first, how many, and the highest number there.
const unsigned long* newnumbers(int dirfd, const struct stat& st, unsigned long after, std::size_t& count,
                                unsigned long& highest, const char*& quiet) {
  static Listing l;
  bool kept =
      l.count > 0 && l.dev == st.st_dev && l.ino == st.st_ino && after >= l.after && l.numbers[l.count - 1] > after;
  if (!kept) {
    l.count = listnew(dirfd, after, l.numbers, kListed, l.highest, l.quiet, sizeof l.quiet);
    l.after = after;
    l.dev = st.st_dev;
    l.ino = st.st_ino;
  }
  const unsigned long* first = std::upper_bound(l.numbers, l.numbers + l.count, after);
  count = static_cast<std::size_t>(l.numbers + l.count - first);
  highest = l.highest;
  quiet = l.quiet;
  return first;
}

}  // namespace

bool readmsg(const char* dir, unsigned long after, bool (*take)(const echomsg&, void*), void* ctx, const char** why,
             unsigned long& highest) {
  highest = 0;
  readquiet[0] = '\0';
  // The folder is opened once, and each message is taken in it: a message
  // is never a symlink, never blocks, and is a regular file.
  int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    if (errno == ENOENT) return true;
    *why = std::strerror(errno);
    return false;
  }
  std::size_t count = 0;
  const char* quiet = "";
  struct stat folder {};
  fstat(dirfd, &folder);
  const unsigned long* numbers = newnumbers(dirfd, folder, after, count, highest, quiet);
  knowtop(folder, highest, true);
  std::size_t k = 0;
  static echomsg m;
  static unsigned char file[kMsgFileHeader + sizeof m.text];
  for (; k < count; ++k) {
    if (numbers[k] == 1) continue;  // the tosser's own record
    char file_name[32];
    std::snprintf(file_name, sizeof file_name, "%lu.msg", numbers[k]);
    bool writing = false;
    int err = 0;
    ssize_t got = readfile(dirfd, file_name, file, sizeof file - 1, writing, err);
    if (writing) break;
    if (err != 0) {  // a read that failed: the import stops before it and reads it again next time
      char name[4200];
      std::snprintf(name, sizeof name, "%s/%s", dir, file_name);
      console("stops reading at", name, std::strerror(err));
      break;
    }
    if (got < static_cast<ssize_t>(kMsgFileHeader)) {
      char name[4200];
      std::snprintf(name, sizeof name, "%s/%s", dir, file_name);  // for the console
      console("passes over", name, "not a message it can read");
      continue;
    }
    parsemsg(file, static_cast<std::size_t>(got), numbers[k], m);
    if (!take(m, ctx)) {
      ++k;  // taken: the batch is full
      break;
    }
  }
  if (k >= count) copytext(readquiet, sizeof readquiet, quiet);
  close(dirfd);
  return true;
}

const char* msgquiet() { return readquiet; }

bool msgstill(const char* dir, const char* listed, unsigned long last) {
  int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  bool got = dirfd >= 0 && fstat(dirfd, &st) == 0;
  if (dirfd >= 0) close(dirfd);
  char now[48];
  if (got) timetext(st, now, sizeof now);
  bool still = got && listed[0] && std::strcmp(now, listed) == 0;
  if (still) knowtop(st, last);  // a post's number is looked for past it
  return still;
}

void removeposttemps(const char* dir) {
  int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = dirfd >= 0 ? fdopendir(dirfd) : nullptr;
  if (!d) {
    if (dirfd >= 0) close(dirfd);
    return;
  }
  while (dirent* e = readdir(d)) {
    long owner = 0;
    char tail[8] = "";
    if (std::sscanf(e->d_name, ".kvxwall-%ld.%4s", &owner, tail) != 2 || std::strcmp(tail, "tmp") != 0 || owner <= 0)
      continue;
    struct stat st;
    bool gone = kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH;
    if (gone && fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid())
      unlinkat(dirfd, e->d_name, 0);
  }
  closedir(d);
}

bool msgidat(const char* dir, unsigned long number, char* out, std::size_t size) {
  char name[4200];
  std::snprintf(name, sizeof name, "%s/%lu.msg", dir, number);
  int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char text[kMsgFileHeader + 2048];
  struct stat st;
  ssize_t got = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, text, sizeof text - 1) : -1;
  close(fd);
  if (got < static_cast<ssize_t>(kMsgFileHeader)) return false;
  text[got] = '\0';
  out[0] = '\0';
  const char* body = text + kMsgFileHeader;
  if (const char* id = std::strstr(body, "\001MSGID: ")) {
    const char* end = std::strchr(id, '\r');
    copybytes(out, size, id + 8, end ? static_cast<std::size_t>(end - id - 8) : std::strlen(id + 8));
  }
  return true;
}
