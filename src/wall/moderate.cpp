#include "wall/moderate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "doorkit/doorkit.h"
#include "wall/addentry.h"
#include "wall/datafile.h"
#include "wall/ftn/echotext.h"
#include "wall/ftn/steps.h"
#include "wall/journal.h"
#include "wall/lock.h"
#include "wall/settings.h"
#include "wall/shared.h"
#include "wall/wallfile.h"
#include "wall/walllog.h"
#include "wall/words.h"

namespace {

// The newest "removed" records of the log kept, for -remove: each cancels
// one older "added" record of the same entry.
constexpr int kKept = 256;

// The longest log line the door reads back; the door writes none longer.
constexpr std::size_t kMaxLine = 1024;

enum class Record { Other, Added, Removed };

// One log line, split at its tabs: the record of an "added", "imported" or
// "removed" event, its fields read back into `r`.
Record takeline(char* line, kvxwall& r) {
  char* field[8] = {};
  int n = 0;
  for (char* p = line; n < 8; ++n) {
    field[n] = p;
    char* tab = std::strchr(p, '\t');
    if (!tab) {
      ++n;
      break;
    }
    *tab = '\0';
    p = tab + 1;
  }
  if (n < 7) return Record::Other;
  Record kind = Record::Other;
  if (std::strcmp(field[3], "added") == 0 || std::strcmp(field[3], "imported") == 0) kind = Record::Added;
  if (std::strcmp(field[3], "removed") == 0) kind = Record::Removed;
  if (kind == Record::Other) return kind;
  od_log_field(r.tcolor, sizeof r.tcolor, field[4]);
  od_log_field(r.tmsg, sizeof r.tmsg, field[5]);
  od_log_field(r.tdate, sizeof r.tdate, field[6]);
  od_log_field(r.tname, sizeof r.tname, field[2]);
  return kind;
}

bool same(const kvxwall& a, const kvxwall& b) {
  return std::strcmp(a.tcolor, b.tcolor) == 0 && std::strcmp(a.tmsg, b.tmsg) == 0 &&
         std::strcmp(a.tdate, b.tdate) == 0 && std::strcmp(a.tname, b.tname) == 0;
}

// What fallenoff knows while it reads the log back.
struct Search {
  const kvxwall* wall;
  bool onwall[kWallEntries];
  kvxwall removed[kKept];
  int removedcount;
  bool used[kKept];
  kvxwall found;
};

// One line, newest first: true once the entry to bring back is found. An
// added record is cancelled by an entry on the wall or by a newer removal
// of the same entry, each cancelling one.
bool search(Search& s, char* line) {
  kvxwall r;
  Record kind = takeline(line, r);
  if (kind == Record::Removed && s.removedcount < kKept) s.removed[s.removedcount++] = r;
  if (kind != Record::Added) return false;
  for (int k = 0; k < kWallEntries; ++k) {
    if (!s.onwall[k] && same(r, s.wall[k])) {
      s.onwall[k] = true;
      return false;
    }
  }
  for (int k = 0; k < s.removedcount; ++k) {
    if (!s.used[k] && same(r, s.removed[k])) {
      s.used[k] = true;
      return false;
    }
  }
  s.found = r;
  return true;
}

// The newest entry of the log that is neither on `wall` (the entry being
// taken off counts as on it) nor taken off since. The log is read from its
// end and only as far back as that entry: a long log costs no more than a
// short one. Lines longer than the door writes, and a last line not yet
// whole, are passed over.
// `failed` gets the errno of a read of the log that failed (an I/O error):
// what it holds past that is not known.
bool fallenoff(const kvxwall* wall, kvxwall& out, int& failed) {
  failed = 0;
  int fd = open(logfile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  Search s{};
  s.wall = wall;
  char buf[8192];
  char line[kMaxLine];
  char tail[kMaxLine];  // the end of a line whose start is further back
  std::size_t taillength = 0;
  bool toolong = false, whole = false;  // the text after the file's last line end is no line yet
  bool found = false;
  for (off_t pos = st.st_size; pos > 0 && !found;) {
    std::size_t n = static_cast<std::size_t>(std::min<off_t>(pos, static_cast<off_t>(sizeof buf)));
    pos -= static_cast<off_t>(n);
    ssize_t got = pread(fd, buf, n, pos);
    if (got != static_cast<ssize_t>(n)) {
      failed = got < 0 ? errno : EIO;  // shorter than it was a moment ago: not to be trusted either
      break;
    }
    std::size_t end = n;
    for (std::size_t k = n; k-- > 0 && !found;) {
      if (buf[k] != '\n') continue;
      std::size_t length = end - k - 1;
      if (whole && !toolong && length + taillength < kMaxLine) {
        std::memcpy(line, buf + k + 1, length);
        std::memcpy(line + length, tail, taillength);
        line[length + taillength] = '\0';
        found = search(s, line);
      }
      whole = true;
      toolong = false;
      taillength = 0;
      end = k;
    }
    if (found) break;
    if (end + taillength >= kMaxLine) {
      toolong = true;
    } else if (!toolong) {
      std::memmove(tail + end, tail, taillength);
      std::memcpy(tail, buf, end);
      taillength += end;
    }
  }
  if (!found && !failed && whole && !toolong && taillength > 0) {  // the first line of the file
    std::memcpy(line, tail, taillength);
    line[taillength] = '\0';
    found = search(s, line);
  }
  close(fd);
  if (found) out = s.found;
  return found;
}

// One field for -list: as the sysop's terminal shows it, and filled out
// with blanks to `width` columns.
void listfield(std::FILE* out, const char* text, std::size_t width) {
  char shown[4 * sizeof(kvxwall::tmsg)];
  std::size_t columns = od_sysop_text(shown, sizeof shown, text);
  std::fputs(shown, out);
  for (; columns < width; ++columns) std::fputc(' ', out);
}

// An entry brought back from the log is a stranger's text as much as one
// from another BBS (anyone who can write the log can forge a line): its
// control bytes are dropped, a colour the door does not write becomes
// bright blue, and one whose message or writer's name holds a banned word
// does not come back. False for that one.
bool fitforwall(kvxwall& r) {
  cleanfield(r.tmsg, sizeof r.tmsg, r.tmsg, false);
  cleanfield(r.tname, sizeof r.tname, r.tname, false);
  cleanfield(r.tdate, sizeof r.tdate, r.tdate, false);
  if (!doorcolour(r.tcolor)) copytext(r.tcolor, sizeof r.tcolor, "`bright blue`");
  return !cussword(r.tmsg) && !cussword(r.tname);
}

}  // namespace

void listwall(std::FILE* out) {
  kvxwall wall[kWallEntries];
  finishleft();
  loadwall(wall);
  std::fprintf(out, "%-2s  %-8s  %-19s  %-19s  %s\n", "#", "date", "name", "colour", "message");
  for (int k = 0; k < kWallEntries; ++k) {
    std::fprintf(out, "%2d  ", k + 1);
    listfield(out, wall[k].tdate, 8);
    std::fputs("  ", out);
    listfield(out, wall[k].tname, 19);
    std::fputs("  ", out);
    listfield(out, wall[k].tcolor, 19);
    std::fputs("  ", out);
    listfield(out, wall[k].tmsg, 0);
    std::fputc('\n', out);
  }
  std::fprintf(out, "(# is the number kvxwall -remove takes: 1 is the top row, %d the newest entry)\n", kWallEntries);
  std::fflush(out);
}

int removeentry(int n, wallhook changed) {
  if (n < 1 || n > kWallEntries) {
    std::fprintf(stderr, "kvxwall: no entry %d: the wall's entries are 1 (top) to %d\n", n, kWallEntries);
    return OD_EXIT_FAILED;
  }
  int lock = lockwall(LockWait::UntilCallEnds, lockwaitms());
  if (lock < 0) {
    std::fprintf(stderr, "kvxwall: cannot remove entry %d: the wall's lock cannot be had\n", n);
    return OD_EXIT_FAILED;
  }
  kvxwall wall[kWallEntries];
  if (!settlewall(changed, ftnsteps()) || !readondisk(wall)) {
    unlockwall(lock);
    std::fprintf(stderr, "kvxwall: cannot remove entry %d: kvxwall.dat cannot be read\n", n);
    return OD_EXIT_FAILED;
  }
  kvxwall gone = wall[n - 1];
  kvxwall back;
  int failed = 0;
  bool found = fallenoff(wall, back, failed);
  if (failed) {  // the entry to bring back cannot be known: nothing changes
    unlockwall(lock);
    std::fprintf(stderr, "kvxwall: cannot remove entry %d: %s cannot be read: %s\n", n, logfile, std::strerror(failed));
    return OD_EXIT_FAILED;
  }
  if (!found || !fitforwall(back)) defaultentry(back);
  for (int k = n - 1; k > 0; --k) wall[k] = wall[k - 1];  // those above move down a row
  wall[0] = back;
  Change c(ftnsteps());
  c.wall(wall);
  c.log("removed", gone.tname, gone.tcolor, gone.tmsg, gone.tdate);
  if (!c.commit(changed)) {
    unlockwall(lock);
    std::fprintf(stderr, "kvxwall: cannot remove entry %d: kvxwall.dat cannot be written\n", n);
    return OD_EXIT_FAILED;
  }
  unlockwall(lock);
  return OD_EXIT_NORMAL;
}
