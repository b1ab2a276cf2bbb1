#include "wall/echobase.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "doorkit/doorkit.h"
#include "wall/datafile.h"
#include "wall/shared.h"

namespace {

// --- Little-endian fields, written and read byte by byte.

void put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, unsigned long v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
}
unsigned get16(const unsigned char* p) { return p[0] | (p[1] << 8u); }
unsigned long get32(const unsigned char* p) {
  return static_cast<unsigned long>(p[0]) | (static_cast<unsigned long>(p[1]) << 8) |
         (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[3]) << 24);
}

// Reads or writes exactly `n` bytes at `offset`.
bool readat(int fd, void* buf, std::size_t n, off_t offset) {
  return pread(fd, buf, n, offset) == static_cast<ssize_t>(n);
}
bool writeat(int fd, const void* buf, std::size_t n, off_t offset) {
  return pwrite(fd, buf, n, offset) == static_cast<ssize_t>(n);
}

// The local wall clock, as JAM and *.MSG keep time stamps.
std::time_t localclock() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return now + tm.tm_gmtoff;
}

// The origin line's address: what stands in the last parentheses of
// " * Origin: ... (zone:net/node)".
void originaddress(const char* text, char* out, std::size_t size) {
  out[0] = '\0';
  const char* origin = nullptr;
  for (const char* p = std::strstr(text, " * Origin: "); p; p = std::strstr(p + 1, " * Origin: ")) origin = p;
  if (!origin) return;
  const char* end = std::strchr(origin, '\r');
  if (!end) end = origin + std::strlen(origin);
  const char* close = end;
  while (close > origin && *close != ')') --close;
  const char* open = close;
  while (open > origin && *open != '(') --open;
  if (*open == '(' && *close == ')' && close > open + 1) copybytes(out, size, open + 1, close - open - 1);
}

// --- JAM.

constexpr unsigned long kNone = 0xFFFFFFFFul;
constexpr unsigned long kLocal = 0x00000001ul, kDeleted = 0x80000000ul, kTypeEcho = 0x01000000ul;
constexpr std::size_t kFixedHeader = 1024, kMsgHeader = 76;
constexpr std::size_t kMaxSubfields = 4096;
constexpr long kJamWriteSeconds = 60;  // longer than a writer takes to write one message

struct JamFiles {
  int jhr = -1, jdt = -1, jdx = -1;
  void close() {
    for (int* fd : {&jhr, &jdt, &jdx})
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
  }
};

// Opens one file of a base: never through a symlink (nor made through one),
// never blocking on a FIFO, and only a regular file. -1 with errno set
// (EINVAL: not a regular file).
int openbasefile(const char* path, int flags) {
  int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool openjam(const char* base, bool write, JamFiles& f) {
  char path[4096];
  int flags = write ? O_RDWR | O_CREAT : O_RDONLY;
  const char* ext[3] = {".jhr", ".jdt", ".jdx"};
  int* fds[3] = {&f.jhr, &f.jdt, &f.jdx};
  for (int k = 0; k < 3; ++k) {
    if (std::snprintf(path, sizeof path, "%s%s", base, ext[k]) >= static_cast<int>(sizeof path)) return false;
    *fds[k] = openbasefile(path, flags);
    if (*fds[k] < 0) return false;
  }
  if (write) {  // .jlr belongs to a base too, though the wall keeps no readers in it
    if (std::snprintf(path, sizeof path, "%s.jlr", base) < static_cast<int>(sizeof path)) {
      int jlr = openbasefile(path, O_RDWR | O_CREAT);
      if (jlr >= 0) close(jlr);
    }
  }
  return true;
}

std::size_t subfield(unsigned char* p, unsigned id, const char* data) {
  std::size_t n = std::strlen(data);
  put16(p, id);
  put16(p + 2, 0);
  put32(p + 4, n);
  std::memcpy(p + 8, data, n);  // NOLINT(bugprone-not-null-terminated-result): JAM data are not NUL-ended
  return 8 + n;
}

bool postjam(const char* base, const echomsg& m, const char* pid, bool wait, const char** why) {
  JamFiles f;
  if (!openjam(base, true, f)) {
    *why = std::strerror(errno);
    f.close();
    return false;
  }
  // The lock every JAM writer takes: byte 0 of the .jhr file.
  if (int err = waitlock(f.jhr, 0, 1, wait ? LockWait::UntilCallEnds : LockWait::Try)) {
    *why = err == ETIMEDOUT   ? "its lock is held by another program: the entries wait"
           : err == ECANCELED ? "the call ended while its lock was waited for"
                              : std::strerror(err);
    f.close();
    return false;
  }
  bool ok = false;
  unsigned char fixed[kFixedHeader];
  struct stat st;
  do {
    if (fstat(f.jhr, &st) != 0) break;
    if (st.st_size == 0) {  // a new base
      std::memset(fixed, 0, sizeof fixed);
      std::memcpy(fixed, "JAM", 4);
      put32(fixed + 4, static_cast<unsigned long>(localclock()));
      put32(fixed + 16, kNone);
      put32(fixed + 20, 1);
      if (!writeat(f.jhr, fixed, sizeof fixed, 0)) break;
    } else if (!readat(f.jhr, fixed, sizeof fixed, 0) || std::memcmp(fixed, "JAM", 4) != 0) {
      *why = "not a JAM base";
      break;
    }
    struct stat jdt, jdx, jhr;
    if (fstat(f.jdt, &jdt) != 0 || fstat(f.jdx, &jdx) != 0 || fstat(f.jhr, &jhr) != 0) break;
    std::size_t textlen = std::strlen(m.text);
    if (!writeat(f.jdt, m.text, textlen, jdt.st_size)) break;

    unsigned char header[kMsgHeader + 8 * 8 + 6 * 101];
    std::size_t sub = kMsgHeader;
    sub += subfield(header + sub, 0, m.oaddr);
    sub += subfield(header + sub, 2, m.from);
    sub += subfield(header + sub, 3, m.to);
    sub += subfield(header + sub, 4, m.msgid);
    sub += subfield(header + sub, 6, m.subject);
    sub += subfield(header + sub, 7, pid);
    unsigned long number = static_cast<unsigned long>(jdx.st_size / 8) + get32(fixed + 20);
    std::memset(header, 0, kMsgHeader);
    std::memcpy(header, "JAM", 4);
    put16(header + 4, 1);
    put32(header + 8, sub - kMsgHeader);
    put32(header + 16, jamcrc(m.msgid, std::strlen(m.msgid)));
    put32(header + 20, kNone);
    put32(header + 36, static_cast<unsigned long>(localclock()));
    put32(header + 48, number);
    put32(header + 52, kLocal | kTypeEcho);
    put32(header + 60, static_cast<unsigned long>(jdt.st_size));
    put32(header + 64, textlen);
    put32(header + 68, kNone);
    if (!writeat(f.jhr, header, sub, jhr.st_size)) break;
    unsigned char index[8];
    put32(index, jamcrc(m.to, std::strlen(m.to)));
    put32(index + 4, static_cast<unsigned long>(jhr.st_size));
    if (!writeat(f.jdx, index, 8, jdx.st_size)) break;
    put32(fixed + 8, get32(fixed + 8) + 1);    // ModCounter
    put32(fixed + 12, get32(fixed + 12) + 1);  // ActiveMsgs
    if (!writeat(f.jhr, fixed, sizeof fixed, 0)) break;
    ok = fsync(f.jdt) == 0 && fsync(f.jhr) == 0 && fsync(f.jdx) == 0;
  } while (false);
  if (!ok && !*why) *why = std::strerror(errno ? errno : EIO);
  f.close();  // closing the .jhr lets the lock go
  return ok;
}

bool readjam(const char* base, unsigned long after, bool (*take)(const echomsg&), const char** why) {
  JamFiles f;
  if (!openjam(base, false, f)) {
    bool missing = errno == ENOENT;
    f.close();
    if (missing) return true;  // no base yet: no messages
    *why = std::strerror(errno);
    return false;
  }
  unsigned char fixed[kFixedHeader];
  struct stat jdx, jhr;
  if (fstat(f.jhr, &jhr) == 0 && jhr.st_size == 0) {  // a base being made: no messages yet
    f.close();
    return true;
  }
  if (!readat(f.jhr, fixed, sizeof fixed, 0) || std::memcmp(fixed, "JAM", 4) != 0 || fstat(f.jdx, &jdx) != 0 ||
      fstat(f.jhr, &jhr) != 0) {
    f.close();
    *why = "not a JAM base";
    return false;
  }
  unsigned long first = get32(fixed + 20), count = static_cast<unsigned long>(jdx.st_size / 8);
  static echomsg m;
  for (unsigned long n = std::max(after + 1, first); n < first + count; ++n) {
    // A long read (a base with a damaged index, say) lets the call go on,
    // and stops when the call must end: what was taken so far counts.
    if ((n & 255) == 0 && !od_pause(0)) break;
    unsigned char index[8];
    if (!readat(f.jdx, index, 8, static_cast<off_t>((n - first) * 8))) break;
    if (get32(index) == kNone && get32(index + 4) == kNone) continue;  // a removed message
    unsigned char header[kMsgHeader];
    unsigned char sub[kMaxSubfields];
    off_t at = static_cast<off_t>(get32(index + 4));
    if (at + static_cast<off_t>(kMsgHeader) > jhr.st_size) {
      console("stops reading", base, "its index points past its header file");
      break;
    }
    unsigned long sublen = 0;
    bool good = readat(f.jhr, header, kMsgHeader, at) && std::memcmp(header, "JAM", 4) == 0;
    if (good) sublen = get32(header + 8);
    good = good && sublen <= sizeof sub && readat(f.jhr, sub, sublen, at + static_cast<off_t>(kMsgHeader));
    if (!good) {
      console("passes over", base, "a JAM message it cannot read");
      continue;
    }
    unsigned long attr = get32(header + 52);
    if (attr & kDeleted) continue;
    // Whole when its text is all there: one whose text the writer has not
    // yet written is left for the next import, and the read stops before
    // it. Text missing from a .jdt not written for a minute is damage.
    struct stat jdt;
    unsigned long long textend = static_cast<unsigned long long>(get32(header + 60)) + get32(header + 64);
    if (fstat(f.jdt, &jdt) != 0 || textend > static_cast<unsigned long long>(jdt.st_size)) {
      if (std::time(nullptr) - jdt.st_mtime < kJamWriteSeconds) break;
      console("passes over", base, "a JAM message whose text is not there");
      continue;
    }
    m = echomsg{};
    m.number = n;
    m.local = attr & kLocal;
    std::string kludges;  // the FTSKLUDGE subfields, as the ^A lines they were
    for (unsigned long p = 0; p + 8 <= sublen;) {
      unsigned id = get16(sub + p);
      unsigned long len = get32(sub + p + 4);
      if (p + 8 + len > sublen) break;
      const char* data = reinterpret_cast<const char*>(sub + p + 8);
      if (id == 0) copybytes(m.oaddr, sizeof m.oaddr, data, len);
      if (id == 2) copybytes(m.from, sizeof m.from, data, len);
      if (id == 3) copybytes(m.to, sizeof m.to, data, len);
      if (id == 4) copybytes(m.msgid, sizeof m.msgid, data, len);
      if (id == 6) copybytes(m.subject, sizeof m.subject, data, len);
      if (id == 2000 && len < 256) kludges += "\001" + std::string(data, len) + "\r";
      p += 8 + len;
    }
    kludges.resize(std::min(kludges.size(), sizeof m.text / 2));  // the text gets the rest
    std::size_t room = sizeof m.text - 1 - kludges.size();
    std::memcpy(m.text, kludges.data(), kludges.size());
    std::size_t textlen = std::min<std::size_t>(get32(header + 64), room);
    ssize_t got = pread(f.jdt, m.text + kludges.size(), textlen, static_cast<off_t>(get32(header + 60)));
    m.text[kludges.size() + static_cast<std::size_t>(got > 0 ? got : 0)] = '\0';
    if (!m.oaddr[0]) originaddress(m.text, m.oaddr, sizeof m.oaddr);
    std::time_t written = static_cast<std::time_t>(get32(header + 36));
    std::tm tm{};
    if (written && gmtime_r(&written, &tm)) std::strftime(m.date, sizeof m.date, "%m/%d/%y", &tm);
    if (!take(m)) break;
  }
  f.close();
  return true;
}

// --- *.MSG: a folder of N.msg files, a 190-byte header and NUL-ended text.

constexpr std::size_t kMsgFileHeader = 190;
constexpr long kWriteSeconds = 60;  // longer than a tosser takes to write one message
constexpr unsigned kMsgLocal = 0x0100;

// The numbers of the N.msg files in `dir` above `after`, smallest first,
// at most `max` of them; the highest number there in `highest`.
std::size_t listmsg(int dirfd, unsigned long after, unsigned long* numbers, std::size_t max, unsigned long& highest) {
  highest = 0;
  std::size_t n = 0;
  int fd = dup(dirfd);
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) close(fd);
    return 0;
  }
  rewinddir(d);
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    unsigned long v = std::strtoul(e->d_name, &end, 10);
    if (end == e->d_name || std::strcmp(end, ".msg") != 0 || e->d_name[0] == '0') continue;
    highest = std::max(highest, v);
    if (v <= after) continue;
    if (n < max)
      numbers[n++] = v;
    else {  // keep the smallest: the rest come next time
      unsigned long* big = std::max_element(numbers, numbers + n);
      if (v < *big) *big = v;
    }
  }
  closedir(d);
  std::sort(numbers, numbers + n);
  return n;
}

bool postmsg(const char* dir, const echomsg& m, const char* pid, const char** why) {
  (void)pid;  // a *.MSG message carries its PID in the text
  unsigned char file[kMsgFileHeader + sizeof m.text + 1] = {};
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
  std::size_t size = kMsgFileHeader + textlen + 1;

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
  bool ok = write(fd, file, size) == static_cast<ssize_t>(size) && fsync(fd) == 0;
  close(fd);
  unsigned long numbers[1], highest = 0;
  listmsg(dirfd, 0, numbers, 0, highest);
  for (unsigned long n = std::max(highest + 1, 2ul); ok; ++n) {  // 1.msg is the tosser's
    std::snprintf(name, sizeof name, "%lu.msg", n);
    if (linkat(dirfd, temp, dirfd, name, 0) == 0) break;
    if (errno != EEXIST) ok = false;
  }
  if (!ok) *why = std::strerror(errno ? errno : EIO);
  unlinkat(dirfd, temp, 0);
  close(dirfd);
  return ok;
}

bool readmsg(const char* dir, unsigned long after, bool (*take)(const echomsg&), const char** why,
             unsigned long& highest) {
  highest = 0;
  // The folder is opened once, and each message is taken in it: a message
  // is never a symlink, never blocks, and is a regular file.
  int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    if (errno == ENOENT) return true;
    *why = std::strerror(errno);
    return false;
  }
  // A listing taken while the tosser adds messages may lack one made
  // during it and still hold a later one: a directory read need not return
  // names added while it runs. Every message made before the first listing
  // ended is in a second one, and the tosser numbers them in order, so the
  // second listing up to the first one's last number holds every message
  // the first one should have.
  static unsigned long numbers[1024];
  constexpr std::size_t kMost = sizeof numbers / sizeof numbers[0];
  std::size_t count = listmsg(dirfd, after, numbers, kMost, highest);
  if (count > 0) {
    unsigned long upto = numbers[count - 1], again = 0;
    count = listmsg(dirfd, after, numbers, kMost, again);
    highest = std::max(highest, again);
    while (count > 0 && numbers[count - 1] > upto) --count;
  }
  static echomsg m;
  for (std::size_t k = 0; k < count; ++k) {
    if (numbers[k] == 1) continue;  // the tosser's own record
    char name[4200], file_name[32];
    std::snprintf(file_name, sizeof file_name, "%lu.msg", numbers[k]);
    std::snprintf(name, sizeof name, "%s/%s", dir, file_name);  // for the console
    int fd = openat(dirfd, file_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    unsigned char file[kMsgFileHeader + sizeof m.text];
    ssize_t got = -1;
    struct stat fst {};
    bool regular = fd >= 0 && fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode);
    // A message is whole when its text ends with its NUL: one the tosser
    // is still writing is left for the next import, and the read stops
    // before it, so the read point never passes it. One that stays cut
    // short longer than any write takes is damaged, and passed over.
    char last = 1;
    bool whole = regular && fst.st_size > static_cast<off_t>(kMsgFileHeader) &&
                 pread(fd, &last, 1, fst.st_size - 1) == 1 && last == '\0';
    if (whole) got = read(fd, file, sizeof file - 1);
    if (fd >= 0) close(fd);
    if (regular && !whole && std::time(nullptr) - fst.st_mtime < kWriteSeconds) break;
    if (got < static_cast<ssize_t>(kMsgFileHeader)) {
      console("passes over", name, "not a message it can read");
      continue;
    }
    m = echomsg{};
    m.number = numbers[k];
    m.local = get16(file + 186) & kMsgLocal;
    copybytes(m.from, sizeof m.from, reinterpret_cast<char*>(file), 36);
    copybytes(m.to, sizeof m.to, reinterpret_cast<char*>(file + 36), 36);
    copybytes(m.subject, sizeof m.subject, reinterpret_cast<char*>(file + 72), 72);
    std::size_t textlen = static_cast<std::size_t>(got) - kMsgFileHeader;
    copybytes(m.text, sizeof m.text, reinterpret_cast<char*>(file + kMsgFileHeader), textlen);
    // "DD Mon YY  HH:MM:SS"
    std::tm tm{};
    char stamp[21];
    copybytes(stamp, sizeof stamp, reinterpret_cast<char*>(file + 144), 20);
    if (strptime(stamp, "%d %b %y", &tm)) std::strftime(m.date, sizeof m.date, "%m/%d/%y", &tm);
    originaddress(m.text, m.oaddr, sizeof m.oaddr);
    // The MSGID is a kludge line of the text.
    if (const char* id = std::strstr(m.text, "\001MSGID: ")) {
      const char* end = std::strchr(id, '\r');
      copybytes(m.msgid, sizeof m.msgid, id + 8, end ? static_cast<std::size_t>(end - id - 8) : std::strlen(id + 8));
    }
    if (!take(m)) break;
  }
  close(dirfd);
  return true;
}

}  // namespace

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

unsigned long jamcrc(const char* s, std::size_t n) {
  unsigned long crc = 0xFFFFFFFFul;
  for (std::size_t k = 0; k < n; ++k) {
    unsigned char b = static_cast<unsigned char>(s[k]);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320ul : 0);
  }
  return crc & 0xFFFFFFFFul;
}

bool postmessage(BaseKind kind, const char* base, const echomsg& m, const char* pid, bool wait, const char** why) {
  *why = nullptr;
  return kind == BaseKind::Jam ? postjam(base, m, pid, wait, why) : postmsg(base, m, pid, why);
}

bool readmessages(BaseKind kind, const char* base, unsigned long after, bool (*take)(const echomsg&), const char** why,
                  unsigned long* highest) {
  *why = nullptr;
  unsigned long top = 0;
  bool ok = kind == BaseKind::Jam ? readjam(base, after, take, why) : readmsg(base, after, take, why, top);
  if (highest) *highest = kind == BaseKind::Msg ? top : after;
  return ok;
}
