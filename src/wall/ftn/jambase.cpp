#include "wall/ftn/jambase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "doorkit/doorkit.h"
#include "wall/datafile.h"
#include "wall/ftn/basefile.h"
#include "wall/lock.h"
#include "wall/shared.h"

namespace {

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

// The base's fixed header, made for a new base. False with `why` set when
// the file is not a JAM base.
bool fixedheader(const JamFiles& f, unsigned char* fixed, const char** why) {
  struct stat st;
  if (fstat(f.jhr, &st) != 0) return false;
  if (st.st_size == 0) {  // a new base
    std::memset(fixed, 0, kFixedHeader);
    std::memcpy(fixed, "JAM", 4);
    put32(fixed + 4, static_cast<unsigned long>(localclock()));
    put32(fixed + 16, kNone);
    put32(fixed + 20, 1);
    return writeat(f.jhr, fixed, kFixedHeader, 0);
  }
  if (!readat(f.jhr, fixed, kFixedHeader, 0) || std::memcmp(fixed, "JAM", 4) != 0) {
    *why = "not a JAM base";
    return false;
  }
  return true;
}

// The message's text, header and index entry at the ends of their files,
// then the fixed header's counts, each file fsynced.
bool appendmessage(const JamFiles& f, unsigned char* fixed, const echomsg& m, const char* pid) {
  struct stat jdt, jdx, jhr;
  if (fstat(f.jdt, &jdt) != 0 || fstat(f.jdx, &jdx) != 0 || fstat(f.jhr, &jhr) != 0) return false;
  std::size_t textlen = std::strlen(m.text);
  if (!writeat(f.jdt, m.text, textlen, jdt.st_size)) return false;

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
  if (!writeat(f.jhr, header, sub, jhr.st_size)) return false;
  unsigned char index[8];
  put32(index, jamcrc(m.to, std::strlen(m.to)));
  put32(index + 4, static_cast<unsigned long>(jhr.st_size));
  if (!writeat(f.jdx, index, 8, jdx.st_size)) return false;
  put32(fixed + 8, get32(fixed + 8) + 1);    // ModCounter
  put32(fixed + 12, get32(fixed + 12) + 1);  // ActiveMsgs
  if (!writeat(f.jhr, fixed, kFixedHeader, 0)) return false;
  return fsync(f.jdt) == 0 && fsync(f.jhr) == 0 && fsync(f.jdx) == 0;
}

// What reading one message came to.
enum class Read { Take, Skip, Stop };

// The header's subfields into `m`; the FTSKLUDGE ones into `kludges`, as
// the ^A lines they were.
void subfields(const unsigned char* sub, unsigned long sublen, echomsg& m, std::string& kludges) {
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
}

// The text of the message whose header is `header`, after its kludges,
// and what the text and the header tell of its origin and date. False when
// the read of the text failed.
bool textof(BlockRead& jdt, const unsigned char* header, const std::string& kludges, echomsg& m) {
  std::size_t kept = std::min(kludges.size(), sizeof m.text / 2);  // the text gets the rest
  std::memcpy(m.text, kludges.data(), kept);
  std::size_t room = sizeof m.text - 1 - kept;
  std::size_t textlen = std::min<std::size_t>(get32(header + 64), room);
  // All there (the caller saw the file that long): a read that comes short failed.
  if (!jdt.read(m.text + kept, textlen, static_cast<off_t>(get32(header + 60)))) {
    if (errno == 0) errno = EIO;
    return false;
  }
  m.text[kept + textlen] = '\0';
  if (!m.oaddr[0]) originaddress(m.text, m.oaddr, sizeof m.oaddr);
  std::time_t written = static_cast<std::time_t>(get32(header + 36));
  std::tm tm{};
  if (written && gmtime_r(&written, &tm)) std::strftime(m.date, sizeof m.date, "%m/%d/%y", &tm);
  m.written = static_cast<long>(written);
  return true;
}

// A read of the base in order: its files through a block each, and the
// sizes of its header and text files as the read found them.
struct JamRead {
  BlockRead jdx, jhr, jdt;
  off_t headers = 0;
  off_t texts = 0;
};

// The header and subfields at `at` into `header` and `sub` (its length in
// `sublen`): true when they are a header. One that is not, read from a
// block read earlier, is read again from the file, which a writer may
// have added to since.
bool headerat(JamRead& r, off_t at, unsigned char* header, unsigned char* sub, unsigned long& sublen) {
  for (int tries = 0; tries < 2; ++tries) {
    errno = 0;  // a failed read leaves its errno; a header that is not one leaves 0
    bool good = r.jhr.read(header, kMsgHeader, at) && std::memcmp(header, "JAM", 4) == 0;
    sublen = good ? get32(header + 8) : 0;
    good = good && sublen <= kMaxSubfields && r.jhr.read(sub, sublen, at + static_cast<off_t>(kMsgHeader));
    if (good || errno != 0) return good;
    r.jhr.forget();
  }
  return false;
}

// Message `n`, whose index entry is `index`, into `m`.
Read readone(const JamFiles& f, JamRead& r, const char* base, unsigned long n, const unsigned char* index, echomsg& m) {
  if (get32(index) == kNone && get32(index + 4) == kNone) return Read::Skip;  // a removed message
  unsigned char header[kMsgHeader];
  unsigned char sub[kMaxSubfields];
  off_t at = static_cast<off_t>(get32(index + 4));
  if (at + static_cast<off_t>(kMsgHeader) > r.headers) {
    console("stops reading", base, "its index points past its header file");
    return Read::Stop;
  }
  unsigned long sublen = 0;
  bool good = headerat(r, at, header, sub, sublen);
  if (!good && errno != 0) {  // a read that failed: the import stops before it and reads it again next time
    console("stops reading", base, std::strerror(errno));
    return Read::Stop;
  }
  if (!good) {
    console("passes over", base, "a JAM message it cannot read");
    return Read::Skip;
  }
  unsigned long attr = get32(header + 52);
  if (attr & kDeleted) return Read::Skip;
  // Whole when its text is all there: one whose text the writer has not
  // yet written is left for the next import, and the read stops before
  // it. Text missing from a .jdt not written for a minute is damage.
  unsigned long long textend = static_cast<unsigned long long>(get32(header + 60)) + get32(header + 64);
  if (textend > static_cast<unsigned long long>(r.texts)) {  // past the size the read began with: look again
    struct stat jdt {};
    if (fstat(f.jdt, &jdt) == 0 && textend <= static_cast<unsigned long long>(jdt.st_size)) {
      r.texts = jdt.st_size;
      r.jdt.forget();
    } else {
      if (std::time(nullptr) - jdt.st_mtime < kJamWriteSeconds) return Read::Stop;
      console("passes over", base, "a JAM message whose text is not there");
      return Read::Skip;
    }
  }
  m = echomsg{};
  m.number = n;
  m.local = attr & kLocal;
  std::string kludges;
  subfields(sub, sublen, m, kludges);
  if (!textof(r.jdt, header, kludges, m)) {
    console("stops reading", base, std::strerror(errno));
    return Read::Stop;
  }
  return Read::Take;
}

}  // namespace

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
  unsigned char fixed[kFixedHeader];
  bool ok = fixedheader(f, fixed, why) && appendmessage(f, fixed, m, pid);
  if (!ok && !*why) *why = std::strerror(errno ? errno : EIO);
  f.close();  // closing the .jhr lets the lock go
  return ok;
}

bool readjam(const char* base, unsigned long after, bool (*take)(const echomsg&, void*), void* ctx, const char** why) {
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
  bool head = readat(f.jhr, fixed, sizeof fixed, 0);
  if (!head || std::memcmp(fixed, "JAM", 4) != 0 || fstat(f.jdx, &jdx) != 0 || fstat(f.jhr, &jhr) != 0) {
    *why = !head && errno != 0 ? std::strerror(errno) : "not a JAM base";
    f.close();
    return false;
  }
  unsigned long first = get32(fixed + 20), count = static_cast<unsigned long>(jdx.st_size / 8);
  static echomsg m;
  static JamRead r;
  r.jdx.reset(f.jdx);
  r.jhr.reset(f.jhr);
  r.jdt.reset(f.jdt);
  r.headers = jhr.st_size;
  struct stat jdt;
  r.texts = fstat(f.jdt, &jdt) == 0 ? jdt.st_size : 0;
  for (unsigned long n = std::max(after + 1, first); n < first + count; ++n) {
    // A long read (a base with a damaged index, say) lets the call go on,
    // and stops when the call must end: what was taken so far counts.
    if ((n & 255) == 0 && !od_pause(0)) break;
    unsigned char index[8];
    if (!r.jdx.read(index, 8, static_cast<off_t>((n - first) * 8))) {
      if (errno != 0) console("stops reading", base, std::strerror(errno));
      break;
    }
    Read got = readone(f, r, base, n, index, m);
    if (got == Read::Stop || (got == Read::Take && !take(m, ctx))) break;
  }
  f.close();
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
