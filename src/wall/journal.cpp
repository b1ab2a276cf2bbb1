#include "wall/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "doorkit/doorkit.h"
#include "wall/changemake.h"
#include "wall/datafile.h"
#include "wall/datapath.h"
#include "wall/records.h"
#include "wall/shared.h"

namespace {

const char* const journalname = "kvxwall.jnl";
const char* const header = "kvxwall.jnl 1";
constexpr std::size_t kMaxJournal = 4u << 20;  // an import's largest batch, many times over
constexpr int kCheckpointChanges = 32;         // changes the journal holds before they are flushed and it goes

// The folder beside the wall, where the lock and the journal are.
int walldir() {
  Target t;
  const char* why = nullptr;
  if (!resolve(wallname, t, why)) std::snprintf(t.dir, sizeof t.dir, ".");
  return openfolder(t.dir, nullptr);
}

struct Piece {                 // one whole change in the journal's text
  std::size_t at, size, body;  // its offset, its length, where its seal begins (from `at`)
};

// The whole changes the journal's `text` holds, one after another; `end`
// gets where the last ends. What follows it (a change a process was
// stopped while appending) was never made and is written over. Only the
// last is checked against its seal unless `all`: each change before it was
// whole when the next was appended after it.
std::vector<Piece> piecesof(const std::string& text, std::size_t& end, bool all) {
  std::vector<Piece> pieces;
  std::size_t h = std::strlen(header), at = 0;
  while (at < text.size() && text.compare(at, h, header) == 0 && at + h < text.size() && text[at + h] == '\n') {
    std::size_t seal = text.find("\nend\t", at + h);
    std::size_t stop = seal == std::string::npos ? seal : text.find('\n', seal + 1);
    if (stop == std::string::npos) break;
    pieces.push_back(Piece{at, stop + 1 - at, seal + 1 - at});
    at = stop + 1;
  }
  // A piece is whole when its seal holds; the first that does not (from
  // the start, or back from the end) and all after it are dropped.
  auto whole = [&text](const Piece& p) {
    std::size_t body = 0;
    return sealed(text.substr(p.at, p.size), header, body) && body == p.body;
  };
  if (all) {
    std::size_t k = 0;
    while (k < pieces.size() && whole(pieces[k])) ++k;
    pieces.resize(k);
  } else {
    while (!pieces.empty() && !whole(pieces.back())) pieces.pop_back();
  }
  end = pieces.empty() ? 0 : pieces.back().at + pieces.back().size;
  return pieces;
}

// The journal as this holder of the lock read it. Appending goes on where
// its last whole change ends.
struct Journal {
  bool read = false;        // settlewall read it in this holding of the lock
  int dirfd = -1;           // the folder it is in
  int fd = -1;              // the journal, open; -1: there is none
  bool appendable = false;  // the door's user's (or written by root): changes are appended to it
  bool keep = false;        // emptied at a checkpoint, not removed: the door's user's own
  bool heavy = false;       // it holds a change with steps of its own
  off_t end = 0;            // where its last whole change ends
  off_t size = 0;           // its size when read
  int changes = 0;
};
Journal g_jnl;

void closejournal() {
  if (g_jnl.fd >= 0) close(g_jnl.fd);
  if (g_jnl.dirfd >= 0) close(g_jnl.dirfd);
  g_jnl = Journal{};
}

// Opens the journal in `dirfd` and reads it into `text`: 1 when there is
// one of the door's user's or root's, 2 when it is another user's of the
// wall's group (see wallsown), 0 when there is none, -1 when it is there
// and is not the door's own to read (another user's, a symlink, a FIFO, a
// folder), -2 (errno set) when it is the door's own and cannot be read
// now: it stays for a later try. `fd` gets it open (for writing when the
// door may), `st` what it is.
int readjournal(int dirfd, std::string& text, int& fd, struct stat& st) {
  fd = openat(dirfd, journalname, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = openat(dirfd, journalname, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno == ELOOP || errno == EACCES ? -1 : -2;
  bool ours =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && wallsown(st) && static_cast<std::size_t>(st.st_size) <= kMaxJournal;
  text.assign(ours ? static_cast<std::size_t>(st.st_size) : 0, '\0');
  ssize_t got = ours ? pread(fd, &text[0], text.size(), 0) : -1;
  int err = got < 0 ? errno : EIO;
  if (!ours || got != static_cast<ssize_t>(text.size())) {
    close(fd);
    fd = -1;
    if (!ours) return -1;
    errno = err;
    return -2;
  }
  return st.st_uid == geteuid() || st.st_uid == 0 ? 1 : 2;
}

// The checkpoint: every change of the journal is made, its wall and log
// lines are flushed to disk, and then the journal goes. False, the journal
// kept, when a flush fails: its changes stay for the next try.
bool checkpoint(Journal& j) {
  if (j.fd < 0) return true;
  // The wall's data and name, then the log, reach the disk before the
  // journal that stands for them is emptied.
  if (j.changes > 0 && (!flushdata(wallname) || !od_log_flush())) return false;
  if (j.keep) {
    // Emptied, and kept for the next change: no file to make again, no
    // name to flush. A change with steps of its own (a post above all) must
    // not come back with a cut that a power cut took back.
    if (j.changes > 0 && (ftruncate(j.fd, 0) != 0 || (j.heavy && fdatasync(j.fd) != 0))) return false;
  } else {
    // Another user's, or root's: it goes, and the door's user makes its own.
    if (unlinkat(j.dirfd, journalname, 0) != 0 && errno != ENOENT) return false;
    if (j.heavy) fsync(j.dirfd);
    close(j.fd);
    j.fd = -1;
    j.appendable = false;
  }
  j.heavy = false;
  j.end = j.size = 0;
  j.changes = 0;
  return true;
}

// Takes the change appended at `from` back out of the journal: the disk
// says the journal ends there again. False when it cannot be taken back.
bool takeback(Journal& j, off_t from) {
  if (ftruncate(j.fd, from) == 0 && fdatasync(j.fd) == 0) {
    j.end = j.size = from;
    --j.changes;
    return true;
  }
  // The cut failed: the journal goes, once what it held before is on disk.
  if ((from == 0 || (flushdata(wallname) && od_log_flush())) && unlinkat(j.dirfd, journalname, 0) == 0) {
    close(j.fd);
    j.fd = -1;
    j.appendable = j.keep = false;
    j.end = j.size = 0;
    j.changes = 0;
    return true;
  }
  return false;
}

// Appends the change `text` to the journal, which is on disk when it
// returns 0; else the errno of the failure (EACCES, EPERM, EROFS: the
// folder may not be written).
int append(Journal& j, const std::string& text) {
  bool created = false;
  if (j.fd < 0) {
    j.fd = openat(j.dirfd, journalname, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  default_mode() & ~static_cast<mode_t>(022));
    if (j.fd < 0) return errno;
    fchmod(j.fd, default_mode() & ~static_cast<mode_t>(022));
    created = true;
    j.appendable = true;
    j.keep = true;
    j.end = j.size = 0;
    j.changes = 0;
  }
  ssize_t wrote = pwrite(j.fd, text.data(), text.size(), j.end);
  int err = wrote < 0 ? errno : wrote != static_cast<ssize_t>(text.size()) ? ENOSPC : 0;
  off_t after = j.end + static_cast<off_t>(text.size());
  // A change cut short by a stopped process may lie past the end: it goes.
  if (err == 0 && j.size > after && ftruncate(j.fd, after) != 0) err = errno ? errno : EIO;
  if (err == 0 && fdatasync(j.fd) != 0) err = errno ? errno : EIO;
  // A new journal's name reaches the disk before the wall's rename can: no
  // file system is trusted to keep the order of two changes of one folder.
  if (err == 0 && created && fsync(j.dirfd) != 0) err = errno ? errno : EIO;
  if (err != 0) {
    if (created) {
      unlinkat(j.dirfd, journalname, 0);
      close(j.fd);
      j.fd = -1;
    } else {
      (void)!ftruncate(j.fd, j.end);  // what is past the end is no whole change, cut or not
    }
    return err;
  }
  j.end = j.size = after;
  ++j.changes;
  return 0;
}

// Makes every change of the journal `j` (read as `text`, readjournal's
// `got`) again, in order, and checkpoints it.
bool remake(Journal& j, const std::string& text, int got, bool wallchanged, wallhook changed,
            const ChangeSteps& steps) {
  // Each change of the journal is made again, in order, whatever the
  // process before it made of it: its steps may have been lost with the
  // power. Only the last change with a wall writes the wall (none, when the
  // wall file was put there since); every change is checked against its
  // seal first.
  std::size_t end = 0;
  std::vector<Piece> pieces = piecesof(text, end, true);
  j.end = static_cast<off_t>(end);
  j.changes = static_cast<int>(pieces.size());
  if (got == 2) console("finishes", journalname, "a change another user of the wall's group left: its wall and log");
  std::size_t lastwall = pieces.size();
  for (std::size_t k = 0; k < pieces.size(); ++k)
    if (text.find("\nrec\t", pieces[k].at) < pieces[k].at + pieces[k].size) lastwall = k;
  if (wallchanged) lastwall = pieces.size() + 1;
  Made made = Made::Whole;
  bool any = false;
  for (std::size_t k = 0; k < pieces.size() && made == Made::Whole; ++k) {
    std::string one = text.substr(pieces[k].at, pieces[k].size);
    made = makechange(one, pieces[k].body, steps, got == 1, true, k == lastwall || lastwall == pieces.size());
    any = any || made != Made::None;
    j.heavy = true;  // made with every step flushed: the checkpoint keeps it gone
  }
  bool ok = made == Made::Whole && checkpoint(j);
  if (any && changed) changed();
  if (!ok) {
    console("cannot finish", journalname, "a change a stopped process left: the wall waits until it can");
    closejournal();
  }
  return ok;
}

}  // namespace

// The journal of this change, whole; `body` gets where its last line (the
// seal) begins.
std::string Change::text(std::size_t& body) const {
  std::string text = std::string(header) + "\n";
  char from[24], mark[24];
  std::snprintf(from, sizeof from, "%lld", logsize());
  if (!wall_.empty()) {
    // What the wall file held before (read by push, or now): a later wall
    // that is neither this nor one the journal wrote is someone else's.
    std::string was = was_;
    if (was.empty()) {
      was = wallsum(readdata(wallname) == DataFile::Read ? ifile.str() : "");
      ifile.str("");
    }
    record(text, {"was", was.c_str()});
  }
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
  was_.clear();
  for (int k = 0; k < kWallEntries; ++k)
    record(wall_, {"rec", records[k].tcolor, records[k].tmsg, records[k].tdate, records[k].tname});
}

bool Change::push(const newentry* entries, int n) {
  if (n < 1 || n > kWallEntries) return n == 0;
  kvxwall ondisk[kWallEntries];
  std::string raw;
  if (!readondisk(ondisk, &raw)) return false;
  was_ = wallsum(raw);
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
  const bool heavy = !ids_.empty() || !files_.empty() || !post_.empty();
  *this = Change(*steps_);
  Journal& j = g_jnl;
  // The journal as settlewall read it in this holding of the lock (read and
  // settled now when it was not, or is not as it was read).
  struct stat st;
  bool current = j.read && (j.fd < 0 || (fstat(j.fd, &st) == 0 && st.st_nlink > 0 && st.st_size == j.size));
  if (!current && !settlewall(nullptr, *steps_)) {
    closejournal();
    console("cannot write", wallname, "an earlier change cannot be finished (left as it was)");
    return false;
  }
  j.read = false;  // the next change reads it again
  // A journal the door may not add to (another user's, or root's left by a
  // killed run) is checkpointed first, and this change begins one of its own.
  bool atonce = heavy;
  if (j.fd >= 0 && !j.appendable && !checkpoint(j)) {
    closejournal();
    console("cannot write", wallname, "an earlier change cannot be finished (left as it was)");
    return false;
  }
  off_t from = j.end;
  int err = j.dirfd >= 0 ? append(j, whole) : EACCES;
  if (err != 0 && err != EACCES && err != EPERM && err != EROFS) {
    char why[200];
    std::snprintf(why, sizeof why, "%s (left as it was)", std::strerror(err));
    console("cannot write", wallname, why);
    closejournal();
    return false;
  }
  bool journaled = err == 0;
  if (!journaled) {  // a folder the door may not write: made at once, as no journal can be
    static bool said = false;
    if (!said)
      console("writes the wall without", journalname, "the folder may not be written: a crash can cut a change");
    said = true;
    atonce = true;
  }
  if (heavy) j.heavy = true;
  Made made = makechange(whole, body, *steps_, true, atonce, true);
  bool ok = made != Made::None;
  if (!ok && journaled && !takeback(j, from)) {
    // Written ahead and on disk, and not to be taken back: the next holder
    // of the lock makes it.
    console("cannot take back", journalname, "a change the wall could not hold: it is made at the next change");
    ok = true;
  }
  // The steps are made: the journal stands for them on disk. It is
  // checkpointed now when they were flushed as made, or when it has grown.
  if (made == Made::Whole && journaled && (atonce || j.changes >= kCheckpointChanges)) checkpoint(j);
  closejournal();
  // Pending: the wall holds the change and the journal the rest of it,
  // which the next holder of the lock finishes.
  if (made != Made::None && changed) changed();
  return ok;
}

bool checkpointwall(const ChangeSteps& steps) {
  bool ok = settlewall(nullptr, steps) && checkpoint(g_jnl);
  closejournal();
  return ok;
}

bool journalleft() {
  // A look at its name only: settlewall opens it as it must be opened.
  Target t;
  const char* why = nullptr;
  if (!resolve(wallname, t, why)) std::snprintf(t.dir, sizeof t.dir, ".");
  char path[PATH_MAX + 16];
  std::snprintf(path, sizeof path, "%s/%s", t.dir, journalname);
  struct stat st;
  return fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size > 0;
}

bool settlewall(wallhook changed, const ChangeSteps& steps) {
  closejournal();
  Journal& j = g_jnl;
  j.dirfd = walldir();
  if (j.dirfd < 0) return true;  // nothing can have been written there
  j.read = true;
  std::string text;
  struct stat st;
  int fd = -1;
  int got = readjournal(j.dirfd, text, fd, st);
  if (got == -2) {
    char why[200];
    std::snprintf(why, sizeof why, "%s: a change a stopped process left waits until it can be read",
                  std::strerror(errno));
    console("cannot read", journalname, why);
    closejournal();
    return false;
  }
  if (got < 0 && !setaside(j.dirfd, journalname)) {
    console("cannot use", journalname, "it is not the door's own: nothing changes the wall until it is gone");
    closejournal();
    return false;
  }
  if (got <= 0) return true;  // none, or set aside: nothing of it is made, and the wall goes on
  std::size_t end = 0;
  std::vector<Piece> pieces = piecesof(text, end, false);
  j.fd = fd;
  j.size = st.st_size;
  j.end = static_cast<off_t>(end);
  j.changes = static_cast<int>(pieces.size());
  // Root acts as the wall's owner (owner.h). A journal with a second name
  // is never cut or added to: it goes, and a new one is made.
  j.appendable = got == 1 && st.st_nlink == 1 && (st.st_uid == geteuid() || geteuid() == 0) &&
                 (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
  j.keep = j.appendable && st.st_uid == geteuid();
  if (pieces.empty()) {
    // Empty, or not one change written whole (nothing of it was made): the
    // next change is appended from its start.
    if (text.empty() || (j.keep && ftruncate(fd, 0) == 0)) {
      j.size = 0;
      return true;
    }
    unlinkat(j.dirfd, journalname, 0);
    close(fd);
    j.fd = -1;  // the next change makes a journal anew (append)
    j.appendable = j.keep = false;
    return true;
  }
  std::vector<Span> changes;
  changes.reserve(pieces.size());
  for (const Piece& p : pieces) changes.push_back(Span{p.at, p.size});
  bool wallchanged = false;
  Held h = held(text, changes, wallchanged);
  if (h == Held::Made) return true;
  if (h == Held::Changed) {
    // The wall file was put there since the journal's last change: it
    // stands, and the journal no longer stands for the wall.
    bool ok = checkpoint(j);
    if (!ok) closejournal();
    return ok;
  }
  return remake(j, text, got, wallchanged, changed, steps);
}
