#include "wall/ftn/post.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "doorkit/doorkit.h"
#include "wall/ftn/busyfile.h"
#include "wall/ftn/echobase.h"
#include "wall/ftn/echotext.h"
#include "wall/ftn/msgbase.h"
#include "wall/ftn/serial.h"
#include "wall/ftn/spool.h"
#include "wall/lock.h"
#include "wall/settings.h"
#include "wall/shared.h"
#include "wall/words.h"

namespace {

const char* const pid = "KVXWALL 2.3";
const char* const subject = "KVXWALL wall entry";
constexpr long kDay = 86400;  // entries waiting longer are worth a word

const echoarea& ftn() { return settings().echo; }

// The message of an entry.
void buildmessage(const spooled& e, echomsg& m) {
  m = echomsg{};
  copytext(m.from, sizeof m.from, e.name);
  copytext(m.to, sizeof m.to, "All");
  copytext(m.subject, sizeof m.subject, subject);
  copytext(m.msgid, sizeof m.msgid, e.msgid);
  copytext(m.oaddr, sizeof m.oaddr, ftn().address);
  entrytext(m.text, sizeof m.text, e.color, e.msg, ftn().kind == BaseKind::Msg ? m.msgid : nullptr, pid, ftn().bbs,
            ftn().address);
}

// Whether the base holds a message with this MSGID already (a post a killed
// process made, or was making).
struct Looking {
  const char* msgid;
  bool found;
};
bool holds(const char* msgid) {
  Looking l{msgid, false};
  const char* why = nullptr;
  readmessages(
      ftn().kind, ftn().base, 0,
      [](const echomsg& m, void* ctx) {
        Looking& look = *static_cast<Looking*>(ctx);
        look.found = std::strcmp(m.msgid, look.msgid) == 0;
        return !look.found;
      },
      &l, &why);
  return l.found;
}

}  // namespace

bool postable(const spooled& e, unsigned long last) {
  if (kuss == 0) loadcuss();  // a run that has not read the banned words yet (an empty list is read again: cheap)
  return doorcolour(e.color) && !cussword(e.msg) && !cussword(e.name) && handedout(ftn().address, e.msgid, last);
}

namespace {

// Puts `e` into the base, the tosser's busy file held for the one message.
// False, with a console line when it is worth one, when it did not go.
bool post(const spooled& e, bool wait) {
  int busy = ftn().kind == BaseKind::Msg ? takebusy(ftn().busy, wait) : -1;
  if (busy == -2) {
    if (wait) console("leaves entries waiting:", ftn().busy, "the tosser is busy");
    return false;
  }
  static echomsg m;
  buildmessage(e, m);
  const char* why = nullptr;
  bool ok = postmessage(ftn().kind, ftn().base, m, pid, wait, &why);
  givebusy(busy, ftn().busy);
  if (!ok) console("cannot post to", ftn().base, why ? why : "it cannot be written");
  return ok;
}

// The entry `name` of the spool `fd`, posted once: marked as being posted
// (flushed to disk, so that no crash can take the mark back once the base
// may hold it), put into the base unless it holds it already, then kept as
// the last one sent. `last` is the last serial this system handed out.
// False when it stays waiting.
bool postentry(int fd, const std::string& name, bool wait, unsigned long last, std::string& lastsent) {
  spooled e{};
  unsigned long serial = 0;
  SpoolKind kind = spoolkind(name.c_str(), serial);
  EntryRead got = readentry(fd, name.c_str(), e);
  if (got == EntryRead::Failed) {
    console("cannot read", name.c_str(), std::strerror(errno));
    return false;  // it waits, whole, for the next try
  }
  if (got == EntryRead::Gone) return true;  // another process posted it meanwhile
  const char* bad = got == EntryRead::Bad ? "a spool file that is not a whole entry of the door's own"
                    : !postable(e, last)  ? "an entry this system did not write (its MSGID, or a banned word)"
                                          : nullptr;
  if (bad) {
    console("sets aside", name.c_str(), bad);
    renameat(fd, name.c_str(), fd, (name + ".bad").c_str());
    return true;
  }
  char posting[24], sent[24];
  std::snprintf(posting, sizeof posting, "%08lx.post", serial);
  std::snprintf(sent, sizeof sent, "%08lx.sent", serial);
  if (kind == SpoolKind::Waiting) {
    if (renameat(fd, name.c_str(), fd, posting) != 0) return false;
    fsync(fd);
  } else if (holds(e.msgid)) {
    kind = SpoolKind::Sent;  // posted before it could be marked so
  }
  if (kind != SpoolKind::Sent && !post(e, wait)) return false;
  // The newest serial sent stays as the mark (names of eight hex digits
  // sort as their numbers).
  if (lastsent.empty() || lastsent < sent) {
    renameat(fd, posting, fd, sent);
    if (!lastsent.empty()) unlinkat(fd, lastsent.c_str(), 0);
    lastsent = sent;
  } else {
    unlinkat(fd, posting, 0);
  }
  return true;
}

// Says once a run when the oldest entry waiting is more than a day old.
void sayold(const SpoolListing& l) {
  static bool said = false;
  unsigned long oldest = 0;
  if (said || l.entries.empty() || spoolkind(l.entries.front().c_str(), oldest) == SpoolKind::Other) return;
  if (static_cast<long>(std::time(nullptr)) - static_cast<long>(oldest) <= kDay) return;
  said = true;
  char why[120];
  std::snprintf(why, sizeof why, "%zu entries wait to be posted, the oldest for more than a day", l.entries.size());
  console("holds entries back from", ftn().base, why);
}

// One pass over the spool: how many went; `stopped` when one could not.
int postpass(int fd, bool wait, bool& stopped) {
  SpoolListing l = listspool(fd);
  sayold(l);
  // A post that was cut short (killed, the power gone) left its entry
  // marked as being posted, and may have left its temporary file in the
  // area: a call's post looks through the area for those only then, not
  // at every post; -sync, the sysop's event, always does (a temporary file
  // whose removal failed is left behind with its entry sent).
  unsigned long serial = 0;
  bool cut = std::any_of(l.entries.begin(), l.entries.end(), [&serial](const std::string& e) {
    return spoolkind(e.c_str(), serial) == SpoolKind::Posting;
  });
  if ((cut || wait) && ftn().kind == BaseKind::Msg) removeposttemps(ftn().base);
  unsigned long last = 0;
  if (!l.entries.empty() && !lastserial(ftn().address, last)) {  // said on the console: they wait
    stopped = true;
    return 0;
  }
  std::string lastsent = l.sent.empty() ? "" : l.sent.back();
  for (std::size_t k = 0; k + 1 < l.sent.size(); ++k) unlinkat(fd, l.sent[k].c_str(), 0);
  int posted = 0;
  for (const std::string& name : l.entries) {
    if (posted > 0 && !od_pause(0)) break;  // a signal: what is left waits
    if (!postentry(fd, name, wait, last, lastsent)) {
      stopped = true;
      break;
    }
    ++posted;
  }
  return posted;
}

}  // namespace

void echoflush(bool wait) {
  if (!ftn().on) return;
  // Rounds: entries added while a pass ran (their own flush found this one
  // posting) go in the next.
  for (int round = 0; round < 1000; ++round) {
    int flusher = lockexport();
    if (flusher < 0) return;
    const char* why = nullptr;
    int fd = openspool(false, &why);
    if (fd < 0) {
      unlockwall(flusher);
      return;
    }
    bool stopped = false;
    int posted = postpass(fd, wait, stopped);
    SpoolListing left = posted > 0 && !stopped ? listspool(fd) : SpoolListing{};
    close(fd);
    unlockwall(flusher);
    if (left.entries.empty() || !od_pause(0)) return;
  }
}
