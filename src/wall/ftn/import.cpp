#include "wall/ftn/import.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorkit/doorkit.h"
#include "wall/datafile.h"
#include "wall/ftn/busyfile.h"
#include "wall/ftn/echobase.h"
#include "wall/ftn/echotext.h"
#include "wall/ftn/ftnstate.h"
#include "wall/ftn/msgbase.h"
#include "wall/ftn/post.h"
#include "wall/ftn/seenids.h"
#include "wall/ftn/spool.h"
#include "wall/ftn/steps.h"
#include "wall/journal.h"
#include "wall/lock.h"
#include "wall/settings.h"
#include "wall/shared.h"
#include "wall/wallfile.h"
#include "wall/words.h"

namespace {

// An import looks at this many messages at a time: a call's start takes one
// batch (the rest come at the next calls), -sync goes on until the area is
// taken in.
constexpr int kImportBatch = 256;
constexpr int kSyncBatch = 4096;  // -sync's: a backlog in few batches

// The import in progress: the newest entries taken (as many as the wall
// holds), each with where it came from for the log.
constexpr int kIncoming = 11;
struct Incoming {
  char color[20], msg[80], date[15], name[20];  // as a wall record holds them
  char from[220];
};

// What one batch of the import knows: where the import stands, what it
// takes, how far it looks, and the change it makes of them. One lives for
// one batch, handed to the base's reader as its context.
struct Import {
  Change change{ftnsteps()};
  ftnstate state;
  Incoming incoming[kIncoming];
  int nincoming;  // in all
  bool changed;   // the import took a message: its state is to be written
  int taken;      // messages this batch has looked at
  int batch;      // and how many it looks at, at most
  bool blind;     // kvxwall.ids could not be read: nothing is taken
  char today[9];
};

// The echo area the settings name.
const echoarea& ftn() { return settings().echo; }

void logimported(Import& echo, const Incoming& in) {
  echo.change.log("imported", in.name, in.color, in.msg, in.date, in.from);
}

// One message of the area, looked at by the import: taken onto the wall
// unless it is this system's own, seen before, or refused. False when the
// batch is full.
bool takemessage(const echomsg& m, void* ctx) {
  Import& echo = *static_cast<Import*>(ctx);
  ftnstate& state = echo.state;
  if (!idsready()) {  // what was taken before cannot be told: the read point stays
    echo.blind = true;
    return false;
  }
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
  if (fromhere(m, ftn().address) || (m.msgid[0] && seenid(m.msgid))) return more;
  if (worthnoting(m.written)) {
    noteid(m.msgid);  // so that the same MSGID later in this batch is not taken twice
    echo.change.id(m.msgid);
  }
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
    echo.change.log("refused", r.name, r.color, r.msg, word);
    return more;
  }
  copytext(r.date, sizeof r.date, m.date[0] ? m.date : echo.today);
  // "from <address> <MSGID>", cut to its field.
  std::size_t at = 0;
  for (const char* part : {"from ", m.oaddr, " ", m.msgid}) {
    std::size_t n = std::min(std::strlen(part), sizeof r.from - 1 - at);
    std::memcpy(r.from + at, part, n);
    at += n;
  }
  r.from[at] = '\0';
  Incoming& slot = echo.incoming[echo.nincoming++ % kIncoming];
  // An older one pushed out by this import's newer ones was still taken in.
  if (echo.nincoming > kIncoming) logimported(echo, slot);
  slot = r;
  return more;
}

// The import reads the area again from its start.
void startagain(Import& echo) {
  console("reads again from its start:", ftn().base, "the area was renumbered");
  echo.state.last = 0;
  echo.state.lastid[0] = '\0';
  echo.state.listed[0] = '\0';
  echo.changed = true;
}

// Reads the area's messages after the read point into the import. The
// tosser may have renumbered the area (a purge): the message at the read
// point is no longer the one taken there, or every number in the folder is
// below the read point. It is read again from its start; the MSGIDs kept
// stop what was taken before from coming twice. False, with `why` set, when
// the base cannot be read.
bool readnew(Import& echo, const char** why) {
  ftnstate& state = echo.state;
  // A *.MSG folder that has not changed since the import last took all it
  // held has nothing new: a call's start costs the same however many
  // messages it holds.
  if (ftn().kind == BaseKind::Msg && state.listed[0] && msgstill(ftn().base, state.listed, state.last)) return true;
  unsigned long highest = 0;
  char there[101] = "";
  bool msg = ftn().kind == BaseKind::Msg && state.last > 0 && basethere(ftn().kind, ftn().base);
  bool moved = msg && state.lastid[0] &&
               (!msgidat(ftn().base, state.last, there, sizeof there) || std::strcmp(there, state.lastid) != 0);
  if (moved) startagain(echo);
  bool read = readmessages(ftn().kind, ftn().base, state.last, takemessage, &echo, why, &highest);
  if (read && msg && !moved && echo.taken == 0 && highest > 0 && highest < state.last) {
    startagain(echo);
    read = readmessages(ftn().kind, ftn().base, state.last, takemessage, &echo, why, &highest);
  }
  const char* quiet = read && ftn().kind == BaseKind::Msg ? msgquiet() : "";
  if (std::strcmp(quiet, state.listed) != 0) {
    copytext(state.listed, sizeof state.listed, quiet);
    echo.changed = true;
  }
  return read;
}

// The batch, in one step (see journal.h): the newest entries onto the wall,
// every line of the log, the MSGIDs taken and the new read point, or none
// of them. With nothing new, nothing is written. False when they are not
// on the wall.
bool keepnew(Import& echo, wallhook changed) {
  if (!echo.changed) return true;
  int added = echo.nincoming < kIncoming ? echo.nincoming : kIncoming;
  newentry entries[kIncoming];
  for (int k = 0; k < added; ++k) {  // the newest `added` of them, oldest first
    const Incoming& in = echo.incoming[(echo.nincoming - added + k) % kIncoming];
    entries[k] = newentry{in.color, in.msg, in.date, in.name};
    logimported(echo, in);
  }
  echo.change.file("kvxwall.ftn", ftnstatetext(echo.state).c_str());
  bool kept = echo.change.push(entries, added) && echo.change.commit(added > 0 ? changed : nullptr);
  if (!kept) dropids();  // they come again at the next import
  return kept;
}

int importbatch(bool wait, bool& full, wallhook changed) {
  full = false;
  Import echo{};
  int lock = lockwall(LockWait::UntilCallEnds, lockwaitms());
  if (lock < 0) return -1;
  if (!settlewall(changed, ftnsteps())) {
    unlockwall(lock);
    return -1;
  }
  idsnewimport();
  if (!readftnstate(echo.state)) {
    console("takes nothing in:", "kvxwall.ftn", "it is there but cannot be read; the shared wall waits until it can");
    unlockwall(lock);
    return -1;
  }
  std::time_t now = std::time(nullptr);
  if (std::strftime(echo.today, sizeof echo.today, "%m/%d/%y", std::localtime(&now)) == 0)
    copytext(echo.today, sizeof echo.today, "01/01/70");
  echo.nincoming = 0;
  echo.changed = false;
  echo.taken = 0;
  echo.blind = false;
  echo.batch = wait ? kSyncBatch : kImportBatch;
  if (wait && !basethere(ftn().kind, ftn().base))
    console("finds no message base at", ftn().base, "nothing to take in yet");
  const char* why = nullptr;
  bool read = readnew(echo, &why);
  if (!read) console("cannot read", ftn().base, why);
  if (read && echo.blind) {
    console("takes nothing in:", "kvxwall.ids", "it cannot be read; the shared wall waits until it can");
    read = false;
  }
  full = read && echo.taken >= echo.batch;
  bool kept = read && keepnew(echo, changed);
  if (!read) dropids();
  unlockwall(lock);
  return kept ? echo.nincoming : -1;
}

}  // namespace

bool echoon() { return settings().echo.on; }

int echoimport(bool wait, wallhook changed) {
  if (!echoon()) return 0;
  if (wait) tidytemps();
  if (settings().echo.kind == BaseKind::Msg) tidybusy(settings().echo.busy);
  int total = 0;
  for (bool full = true; full;) {
    int got = importbatch(wait, full, changed);
    if (got < 0) break;
    total += got;
    if (!wait || !od_pause(0)) break;  // a call takes one batch; a signal stops -sync between two
  }
  echoflush(wait);  // and what waits to go out
  return total;
}
