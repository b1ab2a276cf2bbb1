#include "wall/echo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "doorkit/doorkit.h"
#include "wall/busyfile.h"
#include "wall/datafile.h"
#include "wall/echobase.h"
#include "wall/echotext.h"
#include "wall/lock.h"
#include "wall/msgbase.h"
#include "wall/seenids.h"
#include "wall/settings.h"
#include "wall/shared.h"
#include "wall/wallfile.h"
#include "wall/walllog.h"
#include "wall/words.h"

namespace {

const char* const statefile = "kvxwall.ftn";
const char* const pid = "KVXWALL 2.3";
const char* const subject = "KVXWALL wall entry";
constexpr int kSeen = 100;  // MSGIDs remembered, besides the last message number
// An import looks at this many messages at a time: a call's start takes one
// batch (the rest come at the next calls), -sync goes on until the area is
// taken in.
constexpr int kImportBatch = 256;
constexpr int kSyncBatch = 4096;  // -sync's: a backlog in few batches

// An entry added here and not yet posted to the base.
constexpr int kPending = 128;  // past this many the oldest is given up, with a console line
struct Pending {
  char msgid[101];
  char color[20];
  char msg[80];
  char name[36];
};

// What the shared wall keeps between runs, in kvxwall.ftn: the base the
// import belongs to, the last message taken, the MSGID serial, the MSGIDs
// seen, then an empty line and the entries waiting to be posted, four
// lines each.
struct State {
  char base[1040];  // the kind and base it belongs to: another base starts afresh
  unsigned long last;
  char lastid[101];  // the MSGID of the message numbered `last` (*.MSG), to notice a renumbering
  unsigned long serial;
  char seen[kSeen][101];
  int nseen;
  Pending pending[kPending];
  int npending;
};

// The import in progress: the newest entries taken (as many as the wall
// holds), each with where it came from for the log.
constexpr int kIncoming = 11;
struct Incoming {
  char color[20], msg[80], date[15], name[20];  // as a wall record holds them
  char from[220];
};

// Everything the shared wall knows in one run: the settings, the state, the
// import in progress and what a flush posts.
struct Echo {
  State state;
  State before;  // the state as an import found it, to put back
  Incoming incoming[kIncoming];
  int nincoming;  // in all
  bool changed;   // the import took a message: its state is to be written
  int taken;      // messages this batch of the import has looked at
  int batch;      // and how many it looks at, at most
  char today[9];
  Pending posting[kPending];
};
Echo echo;
State& state = echo.state;
Incoming* const incoming = echo.incoming;
int& nincoming = echo.nincoming;
const char* const today = echo.today;

// The echo area the settings name.
const echoarea& ftn() { return settings().echo; }

// Reads kvxwall.ftn into `state`. A missing file is a fresh state; one that
// is there but cannot be read or replaced (a FIFO or a folder planted in its
// place, say) gives false: the import would take the same messages again at
// every call, so nothing of the shared wall runs until it is mended.
bool readstate() {
  state = State{};
  DataFile got = readdata(statefile, true);
  if (got != DataFile::Read) {
    areakey(ftn(), state.base, sizeof state.base);
    return got == DataFile::Missing;
  }
  char line[1040];
  getfield(state.base, sizeof state.base);
  getfield(line, sizeof line);
  char* rest = nullptr;
  state.last = std::strtoul(line, &rest, 10);
  if (*rest == ' ') copytext(state.lastid, sizeof state.lastid, rest + 1);
  getfield(line, sizeof line);
  state.serial = std::strtoul(line, nullptr, 16);
  for (state.nseen = 0; state.nseen < kSeen; ++state.nseen) {
    getfield(state.seen[state.nseen], sizeof state.seen[state.nseen]);
    if (!state.seen[state.nseen][0]) break;
  }
  if (state.nseen == kSeen) getfield(line, sizeof line);  // the empty line after them
  for (state.npending = 0; state.npending < kPending; ++state.npending) {
    Pending& p = state.pending[state.npending];
    getfield(p.msgid, sizeof p.msgid);
    if (!p.msgid[0]) break;
    getfield(p.color, sizeof p.color);
    getfield(p.msg, sizeof p.msg);
    getfield(p.name, sizeof p.name);
  }
  ifile.str("");
  char mine[1040], given[1040];
  areakey(ftn(), mine, sizeof mine);
  std::snprintf(given, sizeof given, "%s:%s", ftn().kindtext, ftn().base);
  // Another base: its import starts afresh. The base is known by where it
  // really is, however the settings spell it (and as older versions wrote
  // it, by its spelling).
  if (std::strcmp(mine, state.base) != 0 && std::strcmp(given, state.base) != 0) {
    state.last = 0;
    state.nseen = 0;
  }
  copytext(state.base, sizeof state.base, mine);
  return true;
}

void writestatelines(const void*) {
  char line[1040];
  putline(state.base);
  std::snprintf(line, sizeof line, state.lastid[0] ? "%lu %s" : "%lu", state.last, state.lastid);
  putline(line);
  std::snprintf(line, sizeof line, "%08lx", state.serial);
  putline(line);
  for (i = 0; i < state.nseen; i++) putline(state.seen[i]);
  putline("");
  for (i = 0; i < state.npending; i++) {
    putline(state.pending[i].msgid);
    putline(state.pending[i].color);
    putline(state.pending[i].msg);
    putline(state.pending[i].name);
  }
}

// The state is the door's alone: made writable by the door's user only, and
// taken only when no other user can change it.
bool writestate() { return replacefile(statefile, writestatelines, nullptr, false, true); }

bool seen(const char* msgid) {
  for (int k = 0; k < state.nseen; ++k)
    if (std::strcmp(state.seen[k], msgid) == 0) return true;
  return false;
}

void remember(const char* msgid) {
  if (!msgid[0] || seen(msgid)) return;
  if (state.nseen == kSeen) {  // the oldest goes
    std::memmove(state.seen[0], state.seen[1], sizeof state.seen[0] * (kSeen - 1));
    --state.nseen;
  }
  copytext(state.seen[state.nseen++], sizeof state.seen[0], msgid);
}

void logimported(const Incoming& in) { logevent("imported", in.name, in.color, in.msg, in.date, in.from); }

bool takemessage(const echomsg& m) {
  echo.changed = true;  // the read point moves, at the least
  bool more = ++echo.taken < echo.batch;
  bool goodid = !m.msgid[0] || goodmsgid(m.msgid);
  if (m.number > state.last) {
    state.last = m.number;
    copytext(state.lastid, sizeof state.lastid, goodid ? m.msgid : "");
  }
  if (!goodid) {
    console("passes over a message of", ftn().area, "its MSGID is not one FTS-0009 allows");
    return more;
  }
  if (fromhere(m, ftn().address) || (m.msgid[0] && (seen(m.msgid) || seenid(m.msgid)))) return more;
  remember(m.msgid);
  noteid(m.msgid);
  Incoming r{};
  bool utf8 = inutf8(m.text);
  bodyof(m.text, utf8, r.msg, sizeof r.msg, r.color, sizeof r.color);
  cleanfield(r.name, sizeof r.name, m.from, utf8);
  if (!r.name[0] || !r.msg[0]) {
    console("passes over a message of", ftn().area, "without a writer or a message");
    return more;
  }
  // The banned words, in the message and in the writer's name.
  const char* word = cussword(r.msg);
  if (!word) word = cussword(r.name);
  if (word) {
    logevent("refused", r.name, r.color, r.msg, word);
    return more;
  }
  copytext(r.date, sizeof r.date, m.date[0] ? m.date : today);
  std::snprintf(r.from, sizeof r.from, "from %s %s", m.oaddr, m.msgid);
  Incoming& slot = incoming[nincoming++ % kIncoming];
  // An older one pushed out by this import's newer ones was still taken in.
  if (nincoming > kIncoming) logimported(slot);
  slot = r;
  return more;
}

}  // namespace

bool echoon() { return settings().echo.on; }

bool echoqueue(const char* color, const char* msg, const char* name) {
  if (!echoon()) return true;
  if (!readstate()) return false;
  unsigned long now = static_cast<unsigned long>(std::time(nullptr));
  state.serial = state.serial >= now ? state.serial + 1 : now;  // never back, never twice
  if (state.npending == kPending) {
    console("gives up an entry waiting for", ftn().base, "more entries wait than are kept");
    std::memmove(&state.pending[0], &state.pending[1], sizeof state.pending[0] * (kPending - 1));
    --state.npending;
  }
  Pending& p = state.pending[state.npending++];
  std::snprintf(p.msgid, sizeof p.msgid, "%s %08lx", ftn().address, state.serial & 0xFFFFFFFFul);
  copytext(p.color, sizeof p.color, color);
  copytext(p.msg, sizeof p.msg, msg);
  copytext(p.name, sizeof p.name, name);
  remember(p.msgid);
  return writestate();
}

void echounqueue() {
  if (!echoon() || state.npending == 0) return;
  --state.npending;
  writestate();
}

namespace {

// The message of an entry waiting to be posted.
void buildmessage(const Pending& p, echomsg& m) {
  m = echomsg{};
  copytext(m.from, sizeof m.from, p.name);
  copytext(m.to, sizeof m.to, "All");
  copytext(m.subject, sizeof m.subject, subject);
  copytext(m.msgid, sizeof m.msgid, p.msgid);
  copytext(m.oaddr, sizeof m.oaddr, ftn().address);
  entrytext(m.text, sizeof m.text, p.color, p.msg, ftn().kind == BaseKind::Msg ? m.msgid : nullptr, pid, ftn().bbs,
            ftn().address);
}

// Posts the first `n` of `posting`, oldest first, as far as the base takes
// them: how many went. The base is waited for with the wall's lock let go:
// other nodes add meanwhile, and what cannot be posted now waits for the
// next flush. The tosser's busy file is held a message at a time, and a
// signal (-sync) stops the posts between two of them.
int postwaiting(const Pending* posting, int n, bool wait) {
  int posted = 0;
  static echomsg m;
  for (; posted < n && (posted == 0 || od_pause(0)); ++posted) {
    int busy = ftn().kind == BaseKind::Msg ? takebusy(ftn().busy, wait) : -1;
    if (busy == -2) {
      if (wait) console("leaves entries waiting:", ftn().busy, "the tosser is busy");
      break;
    }
    buildmessage(posting[posted], m);
    const char* why = nullptr;
    bool ok = postmessage(ftn().kind, ftn().base, m, pid, wait, &why);
    givebusy(busy, ftn().busy);
    if (!ok) {
      console("cannot post to", ftn().base, why ? why : "it cannot be written");
      break;
    }
  }
  return posted;
}

}  // namespace

void echoflush(bool wait) {
  if (!echoon()) return;
  int flusher = lockexport();  // one process posts at a time; another's flush takes ours too
  if (flusher < 0) return;
  int lock = lockwall();
  if (lock < 0) {
    unlockwall(flusher);
    return;
  }
  int n = readstate() ? state.npending : 0;
  Pending* posting = echo.posting;  // the waiting entries as they were when the flush began
  std::memcpy(posting, state.pending, sizeof posting[0] * static_cast<std::size_t>(n));
  unlockwall(lock);

  int posted = postwaiting(posting, n, wait);
  // What was posted is waiting no more. This wait goes on to its bound even
  // when the call must end: an entry marked as posted is never posted twice.
  lock = posted > 0 ? lockwall(LockWait::Finish) : -1;
  if (lock >= 0 && readstate()) {
    int kept = 0;
    for (int k = 0; k < state.npending; ++k) {
      bool done = false;
      for (int j = 0; j < posted && !done; ++j) done = std::strcmp(state.pending[k].msgid, posting[j].msgid) == 0;
      if (!done) state.pending[kept++] = state.pending[k];
    }
    state.npending = kept;
    writestate();
  }
  unlockwall(lock);
  unlockwall(flusher);
}

namespace {

// The import's log lines, held back for one write, written.
void releaselog() {
  if (!od_log_hold(FALSE)) console("cannot write", logfile, std::strerror(errno ? errno : EIO));
}

// The import reads the area again from its start.
void startagain() {
  console("reads again from its start:", ftn().base, "the area was renumbered");
  state.last = 0;
  state.lastid[0] = '\0';
  echo.changed = true;
}

// One batch of the import, under the wall's lock: the messages after the
// read point, at most a batch of them, onto the wall. How many came
// in, or -1 when the import cannot go on; `full` when the batch was full.
// Reads the area's messages after the read point into the import. The
// tosser may have renumbered the area (a purge): the message at the read
// point is no longer the one taken there, or every number in the folder is
// below the read point. It is read again from its start; the MSGIDs seen
// keep what was taken before from coming twice. False, with `why` set, when
// the base cannot be read.
bool readnew(const char** why) {
  unsigned long highest = 0;
  char there[101] = "";
  bool msg = ftn().kind == BaseKind::Msg && state.last > 0 && basethere(ftn().kind, ftn().base);
  bool moved = msg && state.lastid[0] &&
               (!msgidat(ftn().base, state.last, there, sizeof there) || std::strcmp(there, state.lastid) != 0);
  if (moved) startagain();
  bool read = readmessages(ftn().kind, ftn().base, state.last, takemessage, why, &highest);
  if (read && msg && !moved && echo.taken == 0 && highest > 0 && highest < state.last) {
    startagain();
    read = readmessages(ftn().kind, ftn().base, state.last, takemessage, why, &highest);
  }
  return read;
}

// The import's entries onto the wall, its state first (with nothing new,
// nothing is written): once it says these messages were taken, no failure
// can bring them twice. When it cannot be written the import is refused.
// When the wall then cannot take them, the state is put back as it was, so
// that they come at the next import instead. False when they are not on
// the wall.
bool keepnew(wallhook changed) {
  int added = nincoming < kIncoming ? nincoming : kIncoming;
  newentry entries[kIncoming];
  for (int k = 0; k < added; ++k) {  // the newest `added` of them, oldest first
    const Incoming& in = incoming[(nincoming - added + k) % kIncoming];
    entries[k] = newentry{in.color, in.msg, in.date, in.name};
  }
  if (echo.changed && !writestate()) {
    console("takes nothing in:", statefile, "it cannot be written");
    dropids();
    return false;
  }
  bool written = pushentries(entries, added);
  if (written) {
    saveids();
    for (int k = 0; k < added; ++k) logimported(incoming[(nincoming - added + k) % kIncoming]);
    if (added > 0 && changed) changed();
  } else {
    dropids();
    if (echo.changed) {
      state = echo.before;
      writestate();
    }
  }
  return written;
}

int importbatch(bool wait, bool& full, wallhook changed) {
  full = false;
  int lock = lockwall();
  if (lock < 0) return -1;
  if (!readstate()) {
    console("takes nothing in:", statefile, "it is there but cannot be read; the shared wall waits until it can");
    unlockwall(lock);
    return -1;
  }
  std::time_t now = std::time(nullptr);
  if (std::strftime(echo.today, sizeof echo.today, "%m/%d/%y", std::localtime(&now)) == 0)
    copytext(echo.today, sizeof echo.today, "01/01/70");
  nincoming = 0;
  echo.changed = false;
  echo.taken = 0;
  echo.batch = wait ? kSyncBatch : kImportBatch;
  od_log_hold(TRUE);  // the batch's log lines in one write
  echo.before = state;
  if (wait && !basethere(ftn().kind, ftn().base))
    console("finds no message base at", ftn().base, "nothing to take in yet");
  const char* why = nullptr;
  bool read = readnew(&why);
  if (!read) console("cannot read", ftn().base, why);
  full = read && echo.taken >= echo.batch;
  bool kept = read && keepnew(changed);
  releaselog();
  unlockwall(lock);
  return kept ? nincoming : -1;
}

}  // namespace

int echoimport(bool wait, wallhook changed) {
  if (!echoon()) return 0;
  int total = 0, waiting = -1;  // the entries waiting to go out, as the last batch found them (-1: not known)
  for (bool full = true; full;) {
    int got = importbatch(wait, full, changed);
    if (got < 0) {
      waiting = -1;
      break;
    }
    waiting = state.npending;
    total += got;
    if (!wait || !od_pause(0)) break;  // a call takes one batch; a signal stops -sync between two
  }
  // And what waits to go out: with nothing waiting when the state was read,
  // a call's start takes the lock and reads the state once, not twice (an
  // entry another node queues meanwhile waits for the next flush).
  if (waiting != 0) echoflush(wait);
  return total;
}
