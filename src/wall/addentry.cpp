#include "wall/addentry.h"

#include "wall/datafile.h"
#include "wall/echo.h"
#include "wall/lock.h"
#include "wall/wallfile.h"
#include "wall/walllog.h"

bool addentry(const char* color, const char* msg, const char* date, const char* name, wallhook changed) {
  int lock = lockwall();
  const char* why = lock < 0 ? "the wall is locked" : nullptr;
  if (!why && !echoqueue(color, msg, name)) why = "its export cannot be kept";
  newentry entry{color, msg, date, name};
  if (!why && !pushentries(&entry, 1)) {
    echounqueue();
    why = "not written";
  }
  if (!why && changed) changed();
  // Logged before the lock goes, so that the log's order is the wall's.
  logevent(why ? "failed" : "added", name, color, msg, why ? why : date);
  unlockwall(lock);
  if (!why) echoflush();  // and to the other BBSes now, when the base can be had
  return !why;
}
