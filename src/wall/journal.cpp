#include "wall/journal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "doorkit/doorkit.h"
#include "wall/datapath.h"
#include "wall/records.h"
#include "wall/shared.h"
#include "wall/walllog.h"

namespace {

const char* const journalname = "kvxwall.jnl";
const char* const header = "kvxwall.jnl 1";
constexpr std::size_t kMaxJournal = 4u << 20;  // an import's largest batch, many times over
constexpr off_t kMaxLogSearch = 8 << 20;       // how far past a change's start its log lines are looked for

// The folder beside the wall, where the lock and the journal are.
int walldir() {
  Target t;
  const char* why = nullptr;
  if (!resolve(wallname, t, why)) std::snprintf(t.dir, sizeof t.dir, ".");
  return openfolder(t.dir, nullptr);
}

// The log's size now: a change's lines are looked for from here.
long long logsize() {
  struct stat st;
  if (!od_control.od_logfile_name[0] || stat(od_control.od_logfile_name, &st) != 0) return 0;
  return static_cast<long long>(st.st_size);
}

// Whether the log holds, past `from`, a line of the change marked `mark`
// (its last field): a change made once already wrote its lines. A change
// an older version wrote ahead has no mark: a line with the event, message
// and detail of `f` (its first "log" record) stands for it. -1 when the log
// cannot be read (what it holds is not known).
int logholds(long long from, const char* mark, const Fields& f) {
  char event[16], msg[200], detail[300];
  if (!od_control.od_logfile_name[0] || !field(f, 1, event, sizeof event) || !field(f, 4, msg, sizeof msg) ||
      !field(f, 5, detail, sizeof detail))
    return 0;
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
    if (mark[0]) {
      if (parts[8] == mark) return 1;
      continue;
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

// A new change's mark, "c" and 16 hex digits: every line it logs carries it.
void newmark(char* out, std::size_t size) {
  unsigned long long r = 0;
  if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
    r = (static_cast<unsigned long long>(std::time(nullptr)) << 20) ^ static_cast<unsigned long long>(getpid());
  std::snprintf(out, size, "c%016llx", r);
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
  bool trusted = true;  // the door's user's or root's: else only what its writer could write itself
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
  m.wallwritten = replacefile(wallname, writerecords, &m, false);
  return m.wallwritten;
}

// One log line. The first tells for all of them whether they were written
// already: a change's lines are written in one write.
bool makelog(Making& m, const Fields& f) {
  if (!m.logchecked) {
    m.logchecked = true;
    int held = logholds(m.logfrom, m.mark, f);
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
bool makefile(const Fields& f) {
  char name[40];
  static char content[64 * 1024];
  if (!field(f, 1, name, sizeof name) || std::strcmp(name, "kvxwall.ftn") != 0 || !field(f, 2, content, sizeof content))
    return false;
  std::string text(content);
  replacefile(name, writecontent, &text, false, true);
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
  if (is(f, "file")) return makefile(f);
  if (is(f, "mark")) return field(f, 1, m.mark, sizeof m.mark);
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

// What making a change came to.
enum class Made {
  Whole,    // every step made, every write flushed: the journal is gone (or in the spool)
  None,     // the wall could not be written: nothing of the change was made
  Pending,  // the wall holds it, a later step failed: the journal stays for the next try
};

// Makes the change of the whole journal `text`, which is `name` in the
// folder `dirfd` (-1: it is not on disk). Every step is flushed before the
// journal goes.
Made make(const std::string& text, std::size_t body, int dirfd, const char* name, const ChangeSteps& steps,
          bool trusted = true) {
  static Making m;
  m = Making{};
  m.trusted = trusted;
  m.steps = &steps;
  bool ok = records(text, body, makerecord, &m);
  // Nothing of it made: the wall it holds could not be written (the log's
  // lines come after the wall, none is held yet), or a change without a
  // wall (an import that only moves its read point) failed at its start.
  if (m.records > 0 ? !m.wallwritten : !ok) return Made::None;
  bool whole = ok && !m.logunknown;
  if (m.logunknown)
    console("cannot read", logfile, "a change's log lines wait until it can be told whether they are there");
  if (m.logchecked && !m.logged && !od_log_hold(FALSE)) {
    console("cannot write", logfile, std::strerror(errno ? errno : EIO));
    whole = false;
  }
  if (m.ids && !m.steps->keep()) whole = false;
  if (whole && m.post && dirfd >= 0) {
    whole = m.steps->spool(dirfd, name, m.msgid);
  } else if (whole && m.post) {
    m.steps->spooltext(text);
  }
  if (whole && dirfd >= 0 && !m.post) {
    unlinkat(dirfd, name, 0);
    fsync(dirfd);
  }
  return whole ? Made::Whole : Made::Pending;
}

// Reads the journal in `dirfd` into `text`: 1 when there is one of the
// door's user's or root's, 2 when it is another user's of the wall's group
// (see wallsown), 0 when there is none, -1 when it is there and is not the door's own to read
// (another user's, a symlink, a FIFO, a folder), -2 (errno set) when it is
// the door's own and cannot be read now: it stays for a later try.
int readjournal(int dirfd, std::string& text) {
  int fd = openat(dirfd, journalname, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno == ELOOP || errno == EACCES ? -1 : -2;
  struct stat st;
  bool ours =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && wallsown(st) && static_cast<std::size_t>(st.st_size) <= kMaxJournal;
  text.assign(ours ? static_cast<std::size_t>(st.st_size) : 0, '\0');
  ssize_t got = ours ? pread(fd, &text[0], text.size(), 0) : -1;
  int err = got < 0 ? errno : EIO;
  close(fd);
  if (!ours) return -1;
  if (got != static_cast<ssize_t>(text.size())) {
    errno = err;
    return -2;
  }
  return st.st_uid == geteuid() || st.st_uid == 0 ? 1 : 2;
}

// Writes `text` as the journal in `dirfd`, flushed to disk. 0 when it is;
// else the errno of the failure.
int writejournal(int dirfd, const std::string& text) {
  int fd = openat(dirfd, journalname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  default_mode() & ~static_cast<mode_t>(022));
  if (fd < 0) return errno;
  fchmod(fd, default_mode() & ~static_cast<mode_t>(022));
  ssize_t wrote = write(fd, text.data(), text.size());
  int err = wrote < 0 ? errno : wrote != static_cast<ssize_t>(text.size()) ? ENOSPC : 0;
  bool ok = err == 0 && fsync(fd) == 0;
  if (!ok && err == 0) err = errno ? errno : EIO;
  close(fd);
  // Its name reaches the disk before the wall's rename can: no file system
  // is trusted to keep the order of two changes of one folder.
  if (ok && fsync(dirfd) != 0) {
    ok = false;
    err = errno ? errno : EIO;
  }
  if (!ok) unlinkat(dirfd, journalname, 0);
  return err;
}

}  // namespace

// The journal of this change, whole; `body` gets where its last line (the
// seal) begins.
std::string Change::text(std::size_t& body) const {
  std::string text = std::string(header) + "\n";
  char from[24], mark[24];
  std::snprintf(from, sizeof from, "%lld", logsize());
  text += wall_;
  if (!log_.empty()) {
    newmark(mark, sizeof mark);
    record(text, {"mark", mark});
    record(text, {"logfrom", from});
    text += log_;
  }
  text += ids_ + files_ + post_;
  body = text.size();
  seal(text);
  return text;
}

void Change::wall(const kvxwall* records) {
  wall_.clear();
  for (int k = 0; k < kWallEntries; ++k)
    record(wall_, {"rec", records[k].tcolor, records[k].tmsg, records[k].tdate, records[k].tname});
}

bool Change::push(const newentry* entries, int n) {
  if (n < 1 || n > kWallEntries) return n == 0;
  kvxwall ondisk[kWallEntries];
  if (!readondisk(ondisk)) return false;
  wall_.clear();
  for (int k = n; k < kWallEntries; ++k)
    record(wall_, {"rec", ondisk[k].tcolor, ondisk[k].tmsg, ondisk[k].tdate, ondisk[k].tname});
  for (int k = 0; k < n; ++k)
    record(wall_, {"rec", entries[k].color, entries[k].msg, entries[k].date, entries[k].name});
  return true;
}

void Change::log(const char* event, const char* name, const char* color, const char* msg, const char* detail,
                 const char* from) {
  if (from)
    record(log_, {"log", event, name, color, msg, detail, from});
  else
    record(log_, {"log", event, name, color, msg, detail});
}

void Change::id(const char* msgid) { record(ids_, {"id", msgid}); }

void Change::file(const char* name, const char* content) { record(files_, {"file", name, content}); }

void Change::post(const char* msgid, const char* color, const char* msg, const char* name) {
  post_.clear();
  record(post_, {"post", msgid, color, msg, name});
}

bool Change::commit(wallhook changed) {
  std::size_t body = 0;
  const std::string whole = text(body);
  *this = Change(*steps_);
  int dirfd = walldir();
  int err = dirfd >= 0 ? writejournal(dirfd, whole) : EACCES;
  if (err != 0 && err != EACCES && err != EPERM && err != EROFS) {
    char why[200];
    std::snprintf(why, sizeof why, "%s (left as it was)", std::strerror(err));
    console("cannot write", wallname, why);
    if (dirfd >= 0) close(dirfd);
    return false;
  }
  if (err != 0) {  // a folder the door may not write: made at once, as no journal can be
    static bool said = false;
    if (!said)
      console("writes the wall without", journalname, "the folder may not be written: a crash can cut a change");
    said = true;
    if (dirfd >= 0) close(dirfd);
    dirfd = -1;
  }
  Made made = make(whole, body, dirfd, journalname, *steps_);
  if (made == Made::None && dirfd >= 0) unlinkat(dirfd, journalname, 0);  // the wall as it was: not made
  if (dirfd >= 0) close(dirfd);
  // Pending: the wall holds the change and the journal the rest of it,
  // which the next holder of the lock finishes.
  if (made != Made::None && changed) changed();
  return made != Made::None;
}

bool settlewall(wallhook changed, const ChangeSteps& steps) {
  int dirfd = walldir();
  if (dirfd < 0) return true;  // nothing can have been written there
  std::string text;
  int got = readjournal(dirfd, text);
  std::size_t body = 0;
  bool ok = true;
  if (got == -2) {
    char why[200];
    std::snprintf(why, sizeof why, "%s: a change a stopped process left waits until it can be read",
                  std::strerror(errno));
    console("cannot read", journalname, why);
    ok = false;
  } else if (got < 0 && !setaside(dirfd, journalname)) {
    console("cannot use", journalname, "it is not the door's own: nothing changes the wall until it is gone");
    ok = false;
  } else if (got < 0) {
    // Set aside: nothing of it is made, and the wall goes on.
  } else if (got > 0 && !sealed(text, header, body)) {
    unlinkat(dirfd, journalname, 0);  // not written whole: nothing of it was made
  } else if (got > 0) {
    // Whatever it comes to, the journal stays until every step is made:
    // the process before may have made any of them.
    if (got == 2) console("finishes", journalname, "a change another user of the wall's group left: its wall and log");
    Made made = make(text, body, dirfd, journalname, steps, got == 1);
    ok = made == Made::Whole;
    if (made != Made::None && changed) changed();
    if (!ok) console("cannot finish", journalname, "a change a stopped process left: the wall waits until it can");
  }
  close(dirfd);
  return ok;
}
