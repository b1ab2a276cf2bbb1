/*
 * Reads the wall's records from kvxwall.dat into the caller's array and supplies the default
 * records that a new file starts with. A datafile.h call fills the shared `ifile`, readwall takes
 * the fields off in the order putrecord writes them, and the buffer is then emptied. The loops
 * count with a shared `i`, so nothing called inside one may change it.
 */
#include "wall/wallfile.h"

#include <cstdio>

#include "wall/identity.h"
#include "wall/shared.h"

namespace {

const char* const wallfile = "kvxwall.dat";

// One record: its four fields, a line each.
void putrecord(const char* color, const char* msg, const char* date, const char* name) {
  putline(color);
  putline(msg);
  putline(date);
  putline(name);
}

void writedefaultwall(const void*) {
  kvxwall r;
  defaultentry(r);
  for (i = 0; i < kWallEntries; i++) putrecord(r.tcolor, r.tmsg, r.tdate, r.tname);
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
  // snprintf cuts a value too long for its field and still ends it with a NUL.
  std::snprintf(r.tcolor, sizeof r.tcolor, "%s", "`bright cyan`");
  std::snprintf(r.tmsg, sizeof r.tmsg, "%s Programmed by %s. Reset.", wallver, wauthor);
  std::snprintf(r.tdate, sizeof r.tdate, "%s", walldat);
  std::snprintf(r.tname, sizeof r.tname, "%s", wauthor);
}

bool readondisk(kvxwall* wall, std::string* raw) {
  if (openorcreate(wallfile, "\nCREATING [KVXWALL.DAT]", writedefaultwall, true) != DataFile::Read) return false;
  // Must come before the buffer is emptied below.
  if (raw) *raw = ifile.str();
  readwall(wall);
  ifile.str("");
  return true;
}

void peekwall(kvxwall* twall) {
  DataFile got = readdata(wallfile);
  if (got == DataFile::Read) {
    readwall(twall);
  } else {
    for (i = 0; i < kWallEntries; i++) {
      // Clears the whole record first, so a refused file leaves none of the caller's old text
      // behind.
      twall[i] = kvxwall{};
      if (got == DataFile::Missing) defaultentry(twall[i]);
    }
  }
  ifile.str("");
}

void loadwall(kvxwall* twall) {
  if (openorcreate(wallfile, "\nCREATING [KVXWALL.DAT]", writedefaultwall, false) == DataFile::Read) {
    readwall(twall);
  } else {
    for (i = 0; i < kWallEntries; i++) twall[i] = kvxwall{};
  }
  ifile.str("");
}
