#include "wall/ftn/seenids.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wall/datafile.h"
#include "wall/datapath.h"
#include "wall/shared.h"

namespace {

const char* const idsfile = "kvxwall.ids";
constexpr int kMostIds = 250000;                        // never more than this many kept
constexpr int kNewestKept = 20000;                      // at least this many, whatever their age
constexpr long kKeptSeconds = 30 * 86400;               // and every one of the last 30 days
constexpr std::size_t kKeptBytes = 12u * 1024 * 1024;   // in lines of the file, at most
constexpr std::size_t kMaxIdsFile = 16u * 1024 * 1024;  // read at most this far
constexpr int kMostNotes = 8192;                        // noted and not saved yet: a few batches
constexpr unsigned kSlots = 1u << 19;                   // the look-up table, under half full

// One MSGID kept, in the order the file holds them (oldest first): its
// hash for the look-up, when it was taken, and its line's length in the
// file, for the byte bound.
struct Kept {
  std::uint64_t hash;
  long when;
  std::uint32_t bytes;
};

// A MSGID noted by this run and not saved yet: its line, to append.
struct Note {
  long when;
  char msgid[101];
};

// The file as this run knows it: kept[] mirrors its lines one to one,
// after the `dropped` oldest, which the next compaction leaves out, and
// then this run's notes. slot[] finds a hash's newest entry (the entry's
// sequence number + 1; 0 is an empty slot), by linear probing.
struct Ids {
  bool read = false;
  bool recheck = false;      // a new import: see first whether another node wrote the file
  long long first = 0;       // the sequence number of kept[]'s oldest entry
  int count = 0;             // entries kept, this run's notes among them
  int noted = 0;             // the last `noted` entries are this run's notes
  int dropped = 0;           // lines of the file before the oldest entry kept
  std::size_t bytes = 0;     // the lines' bytes the entries stand for
  std::size_t filesize = 0;  // kvxwall.ids's size as this run read and wrote it
  struct stat left {};       // and the file as this run left it: another node's write changes it
  Kept kept[kMostIds];
  std::uint32_t slot[kSlots];
  Note notes[kMostNotes];
};
Ids g;

std::uint64_t hashof(const char* msgid) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a, 64 bits
  for (const char* p = msgid; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  return h | 1;  // never 0
}

Kept& entry(long long seq) { return g.kept[seq % kMostIds]; }

// The slot that holds `seq`'s hash, or the empty slot where it would go.
unsigned slotfor(std::uint64_t hash) {
  unsigned s = static_cast<unsigned>(hash) & (kSlots - 1);
  while (g.slot[s] && entry(g.slot[s] - 1).hash != hash) s = (s + 1) & (kSlots - 1);
  return s;
}

// Frees `seq`'s slot when it is still its own (a newer line of the same
// MSGID has it otherwise); the slots after it move back so that no probe
// stops short.
void unslot(long long seq) {
  unsigned s = slotfor(entry(seq).hash);
  if (g.slot[s] != static_cast<std::uint32_t>(seq + 1)) return;
  g.slot[s] = 0;
  for (unsigned next = (s + 1) & (kSlots - 1); g.slot[next]; next = (next + 1) & (kSlots - 1)) {
    unsigned home = static_cast<unsigned>(entry(g.slot[next] - 1).hash) & (kSlots - 1);
    // It stays unless its home lies outside (s, next], cyclically.
    bool stays = s <= next ? (home > s && home <= next) : (home > s || home <= next);
    if (!stays) {
      g.slot[s] = g.slot[next];
      g.slot[next] = 0;
      s = next;
    }
  }
}

// Takes the oldest entry out: a line the next compaction leaves out, or,
// in a flood, one of this run's notes.
void dropoldest() {
  unslot(g.first);
  g.bytes -= entry(g.first).bytes;
  if (g.count == g.noted) {
    // The oldest note: the notes move up so that notes[] stays the newest `noted`.
    std::memmove(g.notes, g.notes + 1, sizeof g.notes[0] * static_cast<std::size_t>(g.noted - 1));
    --g.noted;
  } else {
    ++g.dropped;
  }
  ++g.first;
  --g.count;
}

void push(std::uint64_t hash, long when, std::size_t bytes) {
  while (g.count >= kMostIds || (g.count > 0 && g.bytes + bytes > kKeptBytes)) dropoldest();
  long long seq = g.first + g.count;
  entry(seq) = Kept{hash, when, static_cast<std::uint32_t>(bytes)};
  g.slot[slotfor(hash)] = static_cast<std::uint32_t>(seq + 1);
  g.bytes += bytes;
  ++g.count;
}

// Drops the oldest past the newest kKeptSeconds, keeping kNewestKept.
void trim(long now) {
  while (g.count - g.noted > 0 && g.count > kNewestKept && entry(g.first).when < now - kKeptSeconds) dropoldest();
}

// Calls `take` for each line of `text` that is "<number> <MSGID>" (a line
// that is not is passed over: a damaged file is read as far as it can be).
template <typename Take>
void eachline(const std::string& text, Take take) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    char line[140];  // the line alone, without its end: longer ones are none the door writes
    std::size_t len = end - at;
    if (len > 0 && text[end - 1] == '\r') --len;
    if (len < sizeof line && len > 0 && text[at] >= '0' && text[at] <= '9') {
      std::memcpy(line, text.data() + at, len);
      line[len] = '\0';
      char* rest = nullptr;
      long when = std::strtol(line, &rest, 10);
      std::size_t idlen = std::strlen(rest);
      if (*rest == ' ' && idlen > 1 && idlen <= sizeof Note::msgid) take(when, std::string(rest + 1), end - at + 1);
    }
    at = end + 1;
  }
}

void clear() {
  g.first = 0;
  g.count = g.noted = g.dropped = 0;
  g.bytes = g.filesize = 0;
  g.left = {};
  std::memset(g.slot, 0, sizeof g.slot);
}

// Whether `st` is the file as this run left it: the same file (a
// compaction makes a new one), its size and its time.
bool asleft(const struct stat& st) {
  const struct stat& l = g.left;
  return st.st_dev == l.st_dev && st.st_ino == l.st_ino && st.st_size == l.st_size &&
         st.st_mtim.tv_sec == l.st_mtim.tv_sec && st.st_mtim.tv_nsec == l.st_mtim.tv_nsec;
}

void noteleft() {
  if (stat(idsfile, &g.left) != 0) g.left = {};
}

// Reads kvxwall.ids: once a run, and again when another node has written
// it since (it is not the file this run left). A read that fails leaves
// nothing read, to be tried again: false.
bool readids() {
  if (g.read && !g.recheck) return true;
  g.recheck = false;
  struct stat st;
  // Notes not saved yet: the import under way has held the lock since.
  if (g.read && (g.noted > 0 || (stat(idsfile, &st) == 0 && asleft(st)))) return true;
  DataFile got = readdata(idsfile, true, kMaxIdsFile);
  if (got == DataFile::Failed) return false;
  clear();
  g.read = true;
  if (got != DataFile::Read) return true;
  std::string text = ifile.str();
  ifile.str("");
  g.filesize = text.size();
  noteleft();
  eachline(text,
           [](long when, const std::string& msgid, std::size_t bytes) { push(hashof(msgid.c_str()), when, bytes); });
  return true;
}

// A compaction writes the file's lines from the oldest kept on, then this
// run's notes, read again from the file it replaces (the caller holds the
// wall's lock, so it is the file this run read and appended to).
struct Compaction {
  std::string text;
  int skip;
};

void writekept(const void* what) {
  const Compaction& c = *static_cast<const Compaction*>(what);
  int skip = c.skip;
  eachline(c.text, [&skip](long when, const std::string& msgid, std::size_t) {
    if (skip > 0) {
      --skip;
      return;
    }
    char line[140];
    std::snprintf(line, sizeof line, "%ld %s", when, msgid.c_str());
    putline(line);
  });
}

// The line "<when> <msgid>\r\n" of a note into `out` (its length, 0 when it
// does not fit in `room` with a NUL). Made by hand: an import notes
// thousands, and a formatted print costs more than the rest of the line.
std::size_t noteline(const Note& n, char* out, std::size_t room) {
  char digits[24];
  std::size_t d = 0;
  unsigned long v = n.when < 0 ? 0UL - static_cast<unsigned long>(n.when) : static_cast<unsigned long>(n.when);
  do {
    digits[d++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  if (n.when < 0) digits[d++] = '-';
  std::size_t id = std::strlen(n.msgid), w = d + 1 + id + 2;
  if (w + 1 > room) return 0;
  for (std::size_t k = 0; k < d; ++k) out[k] = digits[d - 1 - k];
  out[d] = ' ';
  std::memcpy(out + d + 1, n.msgid, id);
  std::memcpy(out + d + 1 + id, "\r\n", 3);
  return w;
}

// Appends `text` to kvxwall.ids (made the door's own when missing) in one
// write, then flushes it to disk.
bool append(const char* text, std::size_t n) {
  const char* why = nullptr;
  int dirfd = openfolder(".", &why);
  int fd = dirfd >= 0 ? openat(dirfd, idsfile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                               default_mode() & ~static_cast<mode_t>(022))
                      : -1;
  if (dirfd >= 0) close(dirfd);
  struct stat st;
  bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && write(fd, text, n) == static_cast<ssize_t>(n) &&
            fsync(fd) == 0;
  if (ok && fstat(fd, &g.left) != 0) g.left = {};
  if (fd >= 0) close(fd);
  return ok;
}

// The file written anew with what is kept: the old lines past `dropped`,
// then the notes.
bool compact(int noted) {
  Compaction c{"", g.dropped};
  if (g.filesize > 0) {
    DataFile got = readdata(idsfile, true, kMaxIdsFile);
    if (got == DataFile::Failed) return false;
    if (got == DataFile::Read) c.text = ifile.str();
    ifile.str("");
  }
  for (int k = 0; k < noted; ++k) {
    char line[140];
    std::size_t n = noteline(g.notes[k], line, sizeof line);
    c.text.append(line, n);
  }
  if (!replacefile(idsfile, writekept, &c, false, true)) return false;
  g.dropped = 0;
  noteleft();
  g.filesize = static_cast<std::size_t>(g.left.st_size);
  return true;
}

}  // namespace

void idsnewimport() { g.recheck = true; }

bool idsready() { return readids(); }

bool seenid(const char* msgid) {
  readids();
  return g.slot[slotfor(hashof(msgid))] != 0;
}

bool worthnoting(long written) {
  readids();
  return g.count < kMostIds || written <= 0 || written >= entry(g.first).when - 86400;
}

void noteid(const char* msgid) {
  if (!msgid[0] || seenid(msgid)) return;
  if (g.noted >= kMostNotes) {
    console("cannot keep", idsfile, "more MSGIDs than a few batches before they are saved: this one may come again");
    return;
  }
  Note& n = g.notes[g.noted];
  n.when = static_cast<long>(std::time(nullptr));
  copytext(n.msgid, sizeof n.msgid, msgid);
  char line[140];
  push(hashof(n.msgid), n.when, noteline(n, line, sizeof line));
  ++g.noted;
}

bool saveids() {
  if (g.noted == 0) return true;
  int noted = g.noted;
  int onfile = g.dropped + g.count;  // lines the file holds once these are appended
  std::size_t bytes = 0;
  char line[140];
  for (int k = 0; k < noted; ++k) bytes += noteline(g.notes[k], line, sizeof line);
  bool ok;
  if (onfile > kMostIds + kMostIds / 4 || g.filesize + bytes > kKeptBytes + kKeptBytes / 4 ||
      g.dropped > kMostIds / 4) {
    ok = compact(noted);
  } else {
    static char text[kMostNotes * 140];
    std::size_t n = 0;
    for (int k = 0; k < noted; ++k) n += noteline(g.notes[k], text + n, sizeof text - n);
    ok = append(text, n);
    if (ok) g.filesize += n;
  }
  g.noted = 0;
  if (!ok) {
    console("cannot write", idsfile, "a message taken in now may come again by another path");
    g.read = false;  // read again: what the file holds is not known
    return false;
  }
  trim(static_cast<long>(std::time(nullptr)));
  return true;
}

void dropids() {
  for (; g.noted > 0; --g.noted) {  // the newest entries, taken back
    long long seq = g.first + g.count - 1;
    unslot(seq);
    g.bytes -= entry(seq).bytes;
    --g.count;
  }
}

void resetids() {
  g.read = false;
  clear();
}
