#include "wall/ftn/seenids.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wall/datafile.h"
#include "wall/datapath.h"
#include "wall/shared.h"

namespace {

const char* const idsfile = "kvxwall.ids";
constexpr int kMostIds = 20000;            // never more than this many kept
constexpr int kNewestKept = 10000;         // at least this many, whatever their age
constexpr long kKeptSeconds = 30 * 86400;  // and every one of the last 30 days
constexpr std::size_t kMaxIdsFile = static_cast<std::size_t>(kMostIds) * 2 * 128;  // read at most this far

struct Id {
  long when;
  char msgid[101];
};

// What the file holds and what this run has noted, and the order of them
// by MSGID for the look-ups.
struct Ids {
  bool read = false;
  int count = 0;   // kept, oldest first
  int noted = 0;   // the last `noted` of them are this run's, not saved yet
  int onfile = 0;  // lines the file holds, for when to compact it
  Id ids[kMostIds];
  int order[kMostIds];  // indices into ids, by MSGID
};
Ids g;

bool before(int a, int b) { return std::strcmp(g.ids[a].msgid, g.ids[b].msgid) < 0; }

void sortids() {
  for (int k = 0; k < g.count; ++k) g.order[k] = k;
  std::sort(g.order, g.order + g.count, before);
}

// Drops the `drop` oldest (this run's notes among them too, when it must).
void dropoldest(int drop) {
  drop = std::min(drop, g.count);
  if (drop <= 0) return;
  std::memmove(g.ids, g.ids + drop, sizeof g.ids[0] * static_cast<std::size_t>(g.count - drop));
  g.count -= drop;
  g.noted = std::min(g.noted, g.count);
  sortids();
}

// Drops the oldest until the rest is what is kept: at most kMostIds, and
// past kNewestKept only those of the last 30 days.
void trim(long now) {
  int drop = 0;
  while (g.count - drop > kMostIds ||
         (g.count - drop > kNewestKept && g.ids[drop].when < now - kKeptSeconds && drop < g.count - g.noted))
    ++drop;
  dropoldest(drop);
}

void add(long when, const char* msgid) {
  if (g.count == kMostIds) trim(std::time(nullptr));
  // Still full: a quarter of the oldest goes at once, so that a flood of
  // new messages costs a move and a sort every few thousand, not each one.
  if (g.count == kMostIds) dropoldest(kMostIds / 4);
  Id& id = g.ids[g.count];
  id.when = when;
  copytext(id.msgid, sizeof id.msgid, msgid);
  // Into the order, by a binary search for its place.
  int* at = std::upper_bound(g.order, g.order + g.count, g.count, before);
  std::memmove(at + 1, at, sizeof g.order[0] * static_cast<std::size_t>(g.order + g.count - at));
  *at = g.count;
  ++g.count;
}

// Reads kvxwall.ids once a run. A line that is not "<number> <MSGID>" is
// passed over (a damaged file is read as far as it can be). A read that
// fails leaves nothing read, to be tried again: false.
bool readids() {
  if (g.read) return true;
  DataFile got = readdata(idsfile, true, kMaxIdsFile);
  if (got == DataFile::Failed) return false;
  g.read = true;
  if (got != DataFile::Read) return true;
  char line[160];
  for (;;) {
    getfield(line, sizeof line);
    if (!line[0] && ifile.eof()) break;
    ++g.onfile;
    char* rest = nullptr;
    long when = std::strtol(line, &rest, 10);
    if (rest == line || *rest != ' ' || !rest[1]) continue;
    if (g.count == kMostIds) {  // the file holds more than is kept: the oldest go
      std::memmove(g.ids, g.ids + kMostIds / 4, sizeof g.ids[0] * static_cast<std::size_t>(g.count - kMostIds / 4));
      g.count -= kMostIds / 4;
    }
    g.ids[g.count].when = when;
    copytext(g.ids[g.count].msgid, sizeof g.ids[0].msgid, rest + 1);
    ++g.count;
  }
  ifile.str("");
  sortids();
  return true;
}

void writeall(const void*) {
  char line[140];
  for (int k = 0; k < g.count; ++k) {
    std::snprintf(line, sizeof line, "%ld %s", g.ids[k].when, g.ids[k].msgid);
    putline(line);
  }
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
  if (fd >= 0) close(fd);
  return ok;
}

}  // namespace

bool idsready() { return readids(); }

bool seenid(const char* msgid) {
  readids();
  Id probe{};
  copytext(probe.msgid, sizeof probe.msgid, msgid);
  int lo = 0, hi = g.count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int c = std::strcmp(g.ids[g.order[mid]].msgid, probe.msgid);
    if (c == 0) return true;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return false;
}

void noteid(const char* msgid) {
  if (!msgid[0] || seenid(msgid)) return;
  add(static_cast<long>(std::time(nullptr)), msgid);
  ++g.noted;
}

bool saveids() {
  if (g.noted == 0) return true;
  int noted = std::min(g.noted, g.count);
  g.noted = 0;
  bool ok;
  if (g.onfile + noted > kMostIds + kMostIds / 2) {  // compacted: what is kept, written whole
    trim(std::time(nullptr));
    ok = replacefile(idsfile, writeall, nullptr, false, true);
    g.onfile = g.count;
  } else {
    static char text[4096 * 128];
    std::size_t n = 0;
    for (int k = g.count - noted; k < g.count; ++k) {
      int w = std::snprintf(text + n, sizeof text - n, "%ld %s\r\n", g.ids[k].when, g.ids[k].msgid);
      if (w < 0 || static_cast<std::size_t>(w) >= sizeof text - n) break;
      n += static_cast<std::size_t>(w);
    }
    ok = append(text, n);
    g.onfile += noted;
  }
  if (!ok) console("cannot write", idsfile, "a message taken in now may come again by another path");
  return ok;
}

void dropids() {
  g.count -= std::min(g.noted, g.count);
  g.noted = 0;
  sortids();
}

void resetids() {
  g.read = false;
  g.count = g.noted = g.onfile = 0;
}
