#include "wall/addentry.h"

#include <cstdio>

#include "wall/ftn/import.h"
#include "wall/ftn/post.h"
#include "wall/ftn/serial.h"
#include "wall/ftn/spool.h"
#include "wall/ftn/steps.h"
#include "wall/journal.h"
#include "wall/lock.h"
#include "wall/settings.h"
#include "wall/shared.h"
#include "wall/wallfile.h"
#include "wall/walllog.h"

bool addentry(const char* color, const char* msg, const char* date, const char* name, wallhook changed) {
  int lock = lockwall(LockWait::UntilCallEnds, lockwaitms());
  const char* why = lock < 0 ? "the wall is locked" : nullptr;
  if (!why && !settlewall(changed, ftnsteps())) why = "an earlier change cannot be finished";
  // The wall, the log line and (for a shared wall) the entry to post go in
  // one step: an entry of a shared wall that cannot have a MSGID is not
  // added (it would stay on this wall alone).
  Change c(ftnsteps());
  unsigned long serial = 0;
  bool shared = !why && echoon();
  if (shared && !nextserial(settings().echo.address, serial)) why = "no MSGID can be had for the shared wall";
  if (shared && !why) {
    char msgid[101];
    std::snprintf(msgid, sizeof msgid, "%s %08lx", settings().echo.address, serial);
    c.post(msgid, color, msg, name);
  }
  newentry entry{color, msg, date, name};
  if (!why && !c.push(&entry, 1)) why = "not written: the wall cannot be read, the old wall stays as it was";
  c.log("added", name, color, msg, date);
  if (!why && !c.commit(changed)) why = "not written";
  if (why) logevent("failed", name, color, msg, why);
  unlockwall(lock);
  if (!why && shared) echoflush();  // and to the other BBSes now, when the base can be had
  return !why;
}

bool finishleft(wallhook changed) {
  if (!journalleft()) return true;
  int lock = lockwall(LockWait::UntilCallEnds, lockwaitms());
  bool ok = lock >= 0 && settlewall(changed, ftnsteps());
  unlockwall(lock);
  return ok;
}

bool flushwall() {
  int lock = lockwall(LockWait::Finish, lockwaitms());
  bool ok = lock >= 0 && checkpointwall(ftnsteps());
  unlockwall(lock);
  return ok;
}
