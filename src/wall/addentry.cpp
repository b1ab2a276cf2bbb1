#include "wall/addentry.h"

#include "wall/datafile.h"
#include "wall/echo.h"
#include "wall/lock.h"
#include "wall/shared.h"
#include "wall/wallfile.h"
#include "wall/walllog.h"

bool addentry(const char* color, const char* msg, const char* date, const char* name, wallhook changed) {
  int lock = lockwall();
  const char* why = lock < 0 ? "the wall is locked" : nullptr;
  // A shared wall whose state cannot be kept stops only the shared wall:
  // the entry goes on this wall all the same, and the console says once a
  // run why it goes no further.
  bool queued = !why && echoqueue(color, msg, name);
  static bool saidwhy = false;
  if (!why && !queued && !saidwhy) {
    saidwhy = true;
    console("leaves out the export of entries:", "kvxwall.ftn", "it cannot be kept; they are on this wall alone");
  }
  newentry entry{color, msg, date, name};
  if (!why && !pushentries(&entry, 1)) {
    if (queued) echounqueue();
    why = "not written";
  }
  // Logged right after the wall, before the files that show it (which take
  // longer and can fail), and before the lock goes, so that the log's order
  // is the wall's.
  logevent(why ? "failed" : "added", name, color, msg, why ? why : date);
  if (!why && changed) changed();
  unlockwall(lock);
  if (!why && queued) echoflush();  // and to the other BBSes now, when the base can be had
  return !why;
}
