#include "wallfile.h"

#include <cstdio>

#include "identity.h"
#include "text.h"

namespace {

const char* const wallfile = "kvxwall.dat";

void writedefaultwall() {
  char message[80];
  std::snprintf(message, sizeof message, "%s Programmed by %s. Reset.", wallver, wauthor);
  for (i = 0; i < kWallEntries; i++) {
    putline("`bright cyan`");
    putline(message);
    putline(walldat);
    putline(wauthor);
  }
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
  for (i = 1; i < kWallEntries; i++) {
    putline(ondisk[i].tcolor);
    putline(ondisk[i].tmsg);
    putline(ondisk[i].tdate);
    putline(ondisk[i].tname);
  }
  putline(addcolor);
  putline(addmsg);
  putline(adddate);
  putline(addname);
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
  if (lock < 0) return false;
  if (openorcreate(wallfile, "\nCREATING [KVXWALL.DAT]", writedefaultwall, true) != DataFile::Read) {
    unlockwall(lock);
    return false;
  }
  readwall(ondisk);
  ifile.str("");
  addcolor = color;
  addmsg = msg;
  adddate = date;
  addname = name;
  bool ok = replacefile(wallfile, writeaddedwall, false);
  unlockwall(lock);
  return ok;
}
