#include "wall/changemake.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "doorkit/doorkit.h"
#include "wall/datafile.h"
#include "wall/datapath.h"
#include "wall/records.h"
#include "wall/shared.h"
#include "wall/wallfile.h"
#include "wall/walllog.h"

namespace {

constexpr off_t kMaxLogSearch = 8 << 20;  // how far past a change's start its log lines are looked for

// Whether a line of `lines` ends in the field `mark`: a change's log lines
// each end in its mark (no field holds a raw tab, so nothing else can).
bool endsaline(const std::string& lines, const char* mark) {
  std::string tail = std::string("\t") + mark;
  for (std::size_t at = lines.find(tail); at != std::string::npos; at = lines.find(tail, at + 1)) {
    std::size_t after = at + tail.size();
    if (after == lines.size() || lines[after] == '\n' || lines[after] == '\r') return true;
  }
  return false;
}

// Whether the log holds, past `from`, a line of the change marked `mark`
// (its last field): a change made once already wrote its lines. A change
// an older version wrote ahead has no mark: a line with the event, message
// and detail of its first "log" record stands for it. -1 when the log
// cannot be read (what it holds is not known).
int logholds(long long from, const char* mark, const char* event, const char* msg, const char* detail) {
  if (!od_control.od_logfile_name[0]) return 0;
  int fd = open(od_control.od_logfile_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= from) {
    bool none = fd < 0 ? errno == ENOENT : true;
    if (fd >= 0) close(fd);
    return none ? 0 : -1;
  }
  std::string rest(static_cast<std::size_t>(std::min<off_t>(st.st_size - from, kMaxLogSearch)), '\0');
  ssize_t got = pread(fd, &rest[0], rest.size(), from);
  close(fd);
  if (got < 0) return -1;
  rest.resize(static_cast<std::size_t>(got));
  if (mark[0]) return endsaline(rest, mark) ? 1 : 0;
  char have[300];
  for (std::size_t at = 0; at < rest.size();) {
    std::size_t end = std::min(rest.find('\n', at), rest.size());
    std::string line = rest.substr(at, end - at);
    at = end + 1;
    // time, node, name, event, colour, message, detail, from, mark
    std::string parts[9];
    std::size_t p = 0;
    for (int k = 0; k < 9 && p <= line.size(); ++k) {
      std::size_t tab = std::min(line.find('\t', p), line.size());
      parts[k] = line.substr(p, tab - p);
      p = tab + 1;
    }
    od_log_field(have, sizeof have, parts[3].c_str());
    if (std::strcmp(have, event) != 0) continue;
    od_log_field(have, sizeof have, parts[5].c_str());
    if (std::strcmp(have, msg) != 0) continue;
    od_log_field(have, sizeof have, parts[6].c_str());
    if (std::strcmp(have, detail) == 0) return 1;
  }
  return 0;
}

// The steps of a whole journal, made in order. What they need between
// records.
struct Making {
  newentry wall[kWallEntries];
  char fields[kWallEntries][4][100];
  int records = 0;
  bool wallwritten = false;  // the wall file holds the change
  long long logfrom = 0;
  char mark[24] = "";  // the change's mark, on each of its log lines
  bool logchecked = false, logged = false, logunknown = false;
  bool ids = false;
  bool post = false;
  bool trusted = true;    // the door's user's or root's: else only what its writer could write itself
  bool flush = true;      // each step flushed as it is made (else the journal keeps it until a checkpoint)
  bool writewall = true;  // false: a later change of the journal writes the wall
  const ChangeSteps* steps = nullptr;
  char msgid[101] = "";
};

void writerecords(const void* what) {
  const Making& m = *static_cast<const Making*>(what);
  for (int k = 0; k < kWallEntries; ++k) {
    putline(m.wall[k].color);
    putline(m.wall[k].msg);
    putline(m.wall[k].date);
    putline(m.wall[k].name);
  }
}

void writecontent(const void* what) { ofile << *static_cast<const std::string*>(what); }

// One record of a wall: the wall is written once all eleven are read.
bool makewall(Making& m, const Fields& f) {
  if (m.records == kWallEntries) return false;
  char(&r)[4][100] = m.fields[m.records];
  for (int k = 0; k < 4; ++k)
    if (!field(f, k + 1, r[k], sizeof r[k])) return false;
  m.wall[m.records++] = newentry{r[0], r[1], r[2], r[3]};
  if (m.records < kWallEntries) return true;
  m.wallwritten = !m.writewall || replacefile(wallname, writerecords, &m, false, false, m.flush);
  return m.wallwritten;
}

// One log line. The first tells for all of them whether they were written
// already: a change's lines are written in one write.
bool makelog(Making& m, const Fields& f) {
  if (!m.logchecked) {
    m.logchecked = true;
    char event[16], msg[200], detail[300];
    bool named = field(f, 1, event, sizeof event) && field(f, 4, msg, sizeof msg) && field(f, 5, detail, sizeof detail);
    int held = named ? logholds(m.logfrom, m.mark, event, msg, detail) : 0;
    m.logged = held != 0;
    m.logunknown = held < 0;  // not written on a guess: the change waits
    if (!m.logged) od_log_hold(TRUE);
  }
  if (m.logged) return true;
  char v[6][300];
  for (int k = 0; k < 6; ++k)
    if (!field(f, k + 1, v[k], sizeof v[k])) v[k][0] = '\0';
  logevent(v[0], v[1], v[2], v[3], v[4], f.n > 6 ? v[5] : nullptr, m.mark[0] ? m.mark : nullptr);
  return true;
}

// A file of the door's own. One that cannot be written says so and stops
// nothing: the import's MSGIDs are kept, so what it took never comes twice.
bool makefile(const Fields& f, bool flush) {
  char name[40];
  static char content[64 * 1024];
  if (!field(f, 1, name, sizeof name) || std::strcmp(name, "kvxwall.ftn") != 0 || !field(f, 2, content, sizeof content))
    return false;
  std::string text(content);
  replacefile(name, writecontent, &text, false, true, flush);
  return true;
}

bool makerecord(const Fields& f, void* ctx) {
  Making& m = *static_cast<Making*>(ctx);
  char text[101];
  if (is(f, "rec")) return makewall(m, f);
  if (is(f, "log")) return makelog(m, f);
  // A change written ahead by another user of the wall's group: its wall
  // and its log, which that user may write anyway, are made, its post is
  // checked as any entry is before it goes (post.h); the door's own files
  // (the MSGIDs taken, the import's state) are not written on its word.
  if (!m.trusted && (is(f, "file") || is(f, "id"))) return true;
  if (is(f, "file")) return makefile(f, m.flush);
  if (is(f, "mark")) return field(f, 1, m.mark, sizeof m.mark);
  if (is(f, "was")) return true;
  if (is(f, "logfrom") && field(f, 1, text, sizeof text)) {
    m.logfrom = std::strtoll(text, nullptr, 10);
    return true;
  }
  if (is(f, "id") && field(f, 1, text, sizeof text)) {
    m.steps->note(text);
    m.ids = true;
    return true;
  }
  if (is(f, "post")) m.post = field(f, 1, m.msgid, sizeof m.msgid);
  return is(f, "post") && m.post;
}

// What a change of the journal holds beside its wall and log lines.
struct Kinds {
  std::string wall;  // the wall file's bytes as the change writes them; empty: none
  char mark[24] = "";
  long long logfrom = 0;
  char event[16] = "", msg[200] = "", detail[300] = "";  // its first log line
  bool logs = false;
  bool heavy = false;  // MSGIDs, a file of the door's or a post: steps of their own, flushed as made
  char was[24] = "";   // the checksum of the wall file's bytes before the change
};

bool kindof(const Fields& f, void* ctx) {
  Kinds& k = *static_cast<Kinds*>(ctx);
  char v[100];
  if (is(f, "rec")) {
    for (int n = 1; n <= 4; ++n) {
      if (!field(f, n, v, sizeof v)) return false;
      k.wall += v;
      k.wall += "\r\n";
    }
  } else if (is(f, "mark")) {
    field(f, 1, k.mark, sizeof k.mark);
  } else if (is(f, "was")) {
    field(f, 1, k.was, sizeof k.was);
  } else if (is(f, "logfrom") && field(f, 1, v, sizeof v)) {
    k.logfrom = std::strtoll(v, nullptr, 10);
  } else if (is(f, "log") && !k.logs) {
    k.logs = true;
    field(f, 1, k.event, sizeof k.event);
    field(f, 4, k.msg, sizeof k.msg);
    field(f, 5, k.detail, sizeof k.detail);
  } else if (!is(f, "log")) {
    k.heavy = true;
  }
  return true;
}

}  // namespace

// The log's size now: a change's lines are looked for from here.
long long logsize() {
  struct stat st;
  if (!od_control.od_logfile_name[0] || stat(od_control.od_logfile_name, &st) != 0) return 0;
  return static_cast<long long>(st.st_size);
}

// A new change's mark, "c" and 16 hex digits: every line it logs carries it.
void newmark(char* out, std::size_t size) {
  unsigned long long r = 0;
  if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
    r = (static_cast<unsigned long long>(std::time(nullptr)) << 20) ^ static_cast<unsigned long long>(getpid());
  std::snprintf(out, size, "c%016llx", r);
}

// Makes the change `text` (one whole change, its seal at `body`). With
// `flush`, every step is on disk when it returns; without, the steps are
// written and the journal, already on disk, stands for them until the next
// checkpoint.
Made makechange(const std::string& text, std::size_t body, const ChangeSteps& steps, bool trusted, bool flush,
                bool writewall) {
  static Making m;
  m = Making{};
  m.trusted = trusted;
  m.flush = flush;
  m.writewall = writewall;
  m.steps = &steps;
  bool ok = records(text, body, makerecord, &m);
  // Nothing of it made: the wall it holds could not be written (the log's
  // lines come after the wall, none is held yet), or a change without a
  // wall (an import that only moves its read point) failed at its start.
  if (m.records > 0 ? !m.wallwritten : !ok) return Made::None;
  bool whole = ok && !m.logunknown;
  if (m.logunknown)
    console("cannot read", logfile, "a change's log lines wait until it can be told whether they are there");
  if (m.logchecked && !m.logged && !od_log_release(flush ? TRUE : FALSE)) {
    console("cannot write", logfile, std::strerror(errno ? errno : EIO));
    whole = false;
  }
  if (m.ids && !m.steps->keep()) whole = false;
  if (whole && m.post && !m.steps->spool(text)) whole = false;
  return whole ? Made::Whole : Made::Pending;
}

std::string wallsum(const std::string& bytes) {
  char sum[24];
  std::snprintf(sum, sizeof sum, "%016" PRIx64, textsum(bytes.data(), bytes.size()));
  return sum;
}

namespace {

// The kinds of the change at `span` of the journal's `text` (a whole
// change; its seal is not checked again). False when a record of it is not
// one.
bool kindsof(const std::string& text, const Span& span, Kinds& k) {
  std::string one = text.substr(span.at, span.size);
  std::size_t body = one.rfind("\nend\t");
  return body != std::string::npos && records(one, body + 1, kindof, &k);
}

// Whether the wall file holds what the journal's `changes` (oldest first)
// last wrote, `lastwall` the kinds of the last one with a wall: 1 it does;
// 0 it lost it (it holds a wall the journal wrote or began from, or none
// whole): made again; 2 something else was put there since (a sysop's
// edit, the file taken away or not a file): it stays; -1 it cannot be read
// now.
int wallheld(const std::string& text, const std::vector<Span>& changes, const Kinds& lastwall) {
  DataFile got = readdata(wallname);
  std::string disk = got == DataFile::Read ? ifile.str() : "";
  ifile.str("");
  if (got == DataFile::Missing || got == DataFile::Refused) return 2;
  if (got != DataFile::Read) return -1;
  if (disk == lastwall.wall) return 1;
  if (std::count(disk.begin(), disk.end(), '\n') != 4 * kWallEntries) return 0;
  std::string sum = wallsum(disk);
  for (const Span& span : changes) {
    Kinds k;
    if (!kindsof(text, span, k) || !k.was[0]) return 0;  // an older version's journal: made again
    if (sum == k.was || disk == k.wall) return 0;
  }
  return 2;
}

}  // namespace

Held held(const std::string& text, const std::vector<Span>& changes, bool& wallchanged) {
  wallchanged = false;
  if (changes.empty()) return Held::Made;
  // The last change, and the last with a wall (most often the same): only
  // these are read unless the wall file holds another.
  static Kinds last, walled;
  last = Kinds{};
  if (!kindsof(text, changes.back(), last)) return Held::Lost;
  if (last.heavy) return Held::Lost;  // made again whole, its steps kept from twice
  const Kinds* lastwall = last.wall.empty() ? nullptr : &last;
  for (std::size_t n = changes.size() - 1; !lastwall && n-- > 0;) {
    walled = Kinds{};
    if (!kindsof(text, changes[n], walled)) return Held::Lost;
    if (!walled.wall.empty()) lastwall = &walled;
  }
  int wall = lastwall ? wallheld(text, changes, *lastwall) : 1;
  if (wall < 0) return Held::Lost;  // not known: made again, written whole
  wallchanged = wall == 2;
  // No log kept (a run without one): no line was written that could be lost.
  bool logok = !last.logs || !od_control.od_logfile_name[0] ||
               logholds(last.logfrom, last.mark, last.event, last.msg, last.detail) == 1;
  if (wall != 0 && logok) return wallchanged ? Held::Changed : Held::Made;
  return Held::Lost;
}
