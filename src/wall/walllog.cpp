#include "wall/walllog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "doorkit/doorkit.h"
#include "wall/shared.h"

const char* const logfile = "kvxwall.log";

namespace {

// The newest "added" and "removed" records of the log, for -remove. Only the
// newest few matter: the entry to bring back is the newest that has fallen
// off the wall.
constexpr int kKept = 256;
kvxwall added[kKept];
kvxwall removed[kKept];
int addedcount, removedcount;  // how many were seen in all

// Undoes the log's escapes in place.
void unescape(char* s) {
  char* out = s;
  for (char* p = s; *p; ++p) {
    if (*p != '\\' || !p[1]) {
      *out++ = *p;
      continue;
    }
    ++p;
    switch (*p) {
      case 't': *out++ = '\t'; break;
      case 'r': *out++ = '\r'; break;
      case 'n': *out++ = '\n'; break;
      case 'x': {
        unsigned v = 0;
        int digits = 0;
        while (digits < 2 && p[1] && std::strchr("0123456789abcdefABCDEF", p[1])) {
          char c = *++p;
          v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
          ++digits;
        }
        *out++ = static_cast<char>(v);
        break;
      }
      default: *out++ = *p; break;  // a backslash, or one we do not know
    }
  }
  *out = '\0';
}

// One log line: the record of an "added" or "removed" event, kept.
void takeline(char* line) {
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
  if (n < 7) return;
  bool isadded = std::strcmp(field[3], "added") == 0 || std::strcmp(field[3], "imported") == 0;
  if (!isadded && std::strcmp(field[3], "removed") != 0) return;
  for (int k = 0; k < 7; ++k) unescape(field[k]);
  kvxwall& r = isadded ? added[addedcount++ % kKept] : removed[removedcount++ % kKept];
  copytext(r.tcolor, sizeof r.tcolor, field[4]);
  copytext(r.tmsg, sizeof r.tmsg, field[5]);
  copytext(r.tdate, sizeof r.tdate, field[6]);
  copytext(r.tname, sizeof r.tname, field[2]);
}

// Reads the log's records; lines longer than a record could make are passed
// over.
void readlog() {
  addedcount = removedcount = 0;
  int fd = open(logfile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  char buf[8192];
  char line[1024];
  std::size_t length = 0;
  bool toolong = false;
  ssize_t got;
  while ((got = read(fd, buf, sizeof buf)) > 0) {
    for (ssize_t k = 0; k < got; ++k) {
      if (buf[k] == '\n') {
        line[length] = '\0';
        if (!toolong) takeline(line);
        length = 0;
        toolong = false;
      } else if (length < sizeof line - 1) {
        line[length++] = buf[k];
      } else {
        toolong = true;
      }
    }
  }
  close(fd);
}

bool same(const kvxwall& a, const kvxwall& b) {
  return std::strcmp(a.tcolor, b.tcolor) == 0 && std::strcmp(a.tmsg, b.tmsg) == 0 &&
         std::strcmp(a.tdate, b.tdate) == 0 && std::strcmp(a.tname, b.tname) == 0;
}

// The newest entry of the log that is neither on `wall` (the entry being
// taken off counts as on it) nor taken off before: each of those cancels
// one added record, newest first.
bool fallenoff(const kvxwall* wall, kvxwall& out) {
  readlog();
  bool used[kWallEntries + kKept] = {};
  int removedkept = removedcount < kKept ? removedcount : kKept;
  int addedkept = addedcount < kKept ? addedcount : kKept;
  for (int k = 0; k < addedkept; ++k) {
    const kvxwall& r = added[(addedcount - 1 - k) % kKept];
    bool cancelled = false;
    for (int c = 0; c < kWallEntries + removedkept && !cancelled; ++c) {
      const kvxwall& other = c < kWallEntries ? wall[c] : removed[c - kWallEntries];
      if (!used[c] && same(r, other)) used[c] = cancelled = true;
    }
    if (!cancelled) {
      out = r;
      return true;
    }
  }
  return false;
}

// Control bytes shown as '?', so that a listing cannot move the sysop's cursor.
void plain(char* dst, std::size_t size, const char* src) {
  copytext(dst, size, src);
  for (char* p = dst; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = '?';
}

}  // namespace

void logevent(const char* event, const char* name, const char* color, const char* msg, const char* detail,
              const char* from) {
  if (!od_control.od_logfile_name[0]) return;  // no log set up (the door's own tests)
  char node[12];
  std::snprintf(node, sizeof node, "%d", od_control.od_node);
  bool ok = from ? od_log_write({node, name, event, color, msg, detail, from})
                 : od_log_write({node, name, event, color, msg, detail});
  if (!ok) console("cannot write", logfile, std::strerror(errno ? errno : EIO));
}

void logrefused(const char* name, const char* color, const char* msg, const char* word) {
  int lock = lockwall();
  logevent("refused", name, color, msg, word);
  unlockwall(lock);
}

void listwall(std::FILE* out) {
  kvxwall wall[kWallEntries];
  loadwall(wall);
  std::fprintf(out, "%2s  %-8s  %-19s  %-19s  %s\n", "#", "date", "name", "colour", "message");
  for (int k = 0; k < kWallEntries; ++k) {
    char date[sizeof wall[k].tdate], name[sizeof wall[k].tname], color[sizeof wall[k].tcolor], msg[sizeof wall[k].tmsg];
    plain(date, sizeof date, wall[k].tdate);
    plain(name, sizeof name, wall[k].tname);
    plain(color, sizeof color, wall[k].tcolor);
    plain(msg, sizeof msg, wall[k].tmsg);
    std::fprintf(out, "%2d  %-8s  %-19s  %-19s  %s\n", k + 1, date, name, color, msg);
  }
  std::fflush(out);
}

int removeentry(int n) {
  if (n < 1 || n > kWallEntries) {
    std::fprintf(stderr, "kvxwall: no entry %d: the wall's entries are 1 (top) to %d\n", n, kWallEntries);
    return 10;
  }
  int lock = lockwall();
  if (lock < 0) {
    std::fprintf(stderr, "kvxwall: cannot remove entry %d: the wall's lock cannot be had\n", n);
    return 10;
  }
  kvxwall wall[kWallEntries];
  if (!readondisk(wall)) {
    unlockwall(lock);
    std::fprintf(stderr, "kvxwall: cannot remove entry %d: kvxwall.dat cannot be read\n", n);
    return 10;
  }
  kvxwall gone = wall[n - 1];
  kvxwall back;
  if (!fallenoff(wall, back)) defaultentry(back);
  for (int k = n - 1; k > 0; --k) wall[k] = wall[k - 1];  // those above move down a row
  wall[0] = back;
  if (!writewall(wall)) {
    unlockwall(lock);
    std::fprintf(stderr, "kvxwall: cannot remove entry %d: kvxwall.dat cannot be written\n", n);
    return 10;
  }
  logevent("removed", gone.tname, gone.tcolor, gone.tmsg, gone.tdate);
  unlockwall(lock);
  return 0;
}
