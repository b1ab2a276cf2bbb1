#include "wall/wallfile.h"

#include <cstdio>

#include "wall/echo.h"
#include "wall/identity.h"
#include "wall/shared.h"
#include "wall/walllog.h"

namespace {

const char* const wallfile = "kvxwall.dat";

// One record: its four fields, a line each.
void putrecord(const char* color, const char* msg, const char* date, const char* name) {
  putline(color);
  putline(msg);
  putline(date);
  putline(name);
}

void writedefaultwall() {
  kvxwall r;
  defaultentry(r);
  for (i = 0; i < kWallEntries; i++) putrecord(r.tcolor, r.tmsg, r.tdate, r.tname);
}

// What writewall writes.
const kvxwall* towrite;

void writerecords() {
  for (i = 0; i < kWallEntries; i++) putrecord(towrite[i].tcolor, towrite[i].tmsg, towrite[i].tdate, towrite[i].tname);
}

// What addentry writes: the ten newest records already on disk, then the
// new entry, whose name is written whole (a name longer than a record holds
// is cut when the wall is next read).
kvxwall ondisk[kWallEntries];
const char* addcolor;
const char* addmsg;
const char* adddate;
const char* addname;

void writeaddedwall() {
  for (i = 1; i < kWallEntries; i++) putrecord(ondisk[i].tcolor, ondisk[i].tmsg, ondisk[i].tdate, ondisk[i].tname);
  putrecord(addcolor, addmsg, adddate, addname);
}

// Reads eleven records from `ifile`.
void readwall(kvxwall* wall) {
  for (i = 0; i < kWallEntries; i++) {
    getfield(wall[i].tcolor, sizeof wall[i].tcolor);
    getfield(wall[i].tmsg, sizeof wall[i].tmsg);
    getfield(wall[i].tdate, sizeof wall[i].tdate);
    getfield(wall[i].tname, sizeof wall[i].tname);
  }
}

}  // namespace

void defaultentry(kvxwall& r) {
  std::snprintf(r.tcolor, sizeof r.tcolor, "%s", "`bright cyan`");
  std::snprintf(r.tmsg, sizeof r.tmsg, "%s Programmed by %s. Reset.", wallver, wauthor);
  std::snprintf(r.tdate, sizeof r.tdate, "%s", walldat);
  std::snprintf(r.tname, sizeof r.tname, "%s", wauthor);
}

bool readondisk(kvxwall* wall) {
  if (openorcreate(wallfile, "\nCREATING [KVXWALL.DAT]", writedefaultwall, true) != DataFile::Read) return false;
  readwall(wall);
  ifile.str("");
  return true;
}

bool writewall(const kvxwall* wall) {
  towrite = wall;
  return replacefile(wallfile, writerecords, false);
}

void loadwall(kvxwall* twall) {
  if (openorcreate(wallfile, "\nCREATING [KVXWALL.DAT]", writedefaultwall, false) == DataFile::Read) {
    readwall(twall);
  } else {
    for (i = 0; i < kWallEntries; i++) twall[i] = kvxwall{};
  }
  ifile.str("");
}

bool addentry(const char* color, const char* msg, const char* date, const char* name) {
  int lock = lockwall();
  bool ok = lock >= 0 && readondisk(ondisk);
  if (ok) {
    addcolor = color;
    addmsg = msg;
    adddate = date;
    addname = name;
    ok = replacefile(wallfile, writeaddedwall, false);
  }
  if (ok) echoexport(color, msg, name);  // and to the other BBSes, when the wall is shared
  // Logged before the lock goes, so that the log's order is the wall's.
  logevent(ok ? "added" : "failed", name, color, msg, ok ? date : lock < 0 ? "the wall is locked" : "not written");
  unlockwall(lock);
  return ok;
}
