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

void writerecords(const void* what) {
  const kvxwall* wall = static_cast<const kvxwall*>(what);
  for (i = 0; i < kWallEntries; i++) putrecord(wall[i].tcolor, wall[i].tmsg, wall[i].tdate, wall[i].tname);
}

// What pushentries writes: the newest records already on disk, then the new
// entries.
struct Pushed {
  const kvxwall* ondisk;
  const newentry* entries;
  int n;
};

void writepushed(const void* what) {
  const Pushed& p = *static_cast<const Pushed*>(what);
  for (i = p.n; i < kWallEntries; i++)
    putrecord(p.ondisk[i].tcolor, p.ondisk[i].tmsg, p.ondisk[i].tdate, p.ondisk[i].tname);
  for (i = 0; i < p.n; i++) putrecord(p.entries[i].color, p.entries[i].msg, p.entries[i].date, p.entries[i].name);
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

bool writewall(const kvxwall* wall) { return replacefile(wallfile, writerecords, wall, false); }

bool pushentries(const newentry* entries, int n) {
  if (n < 1 || n > kWallEntries) return n == 0;
  kvxwall ondisk[kWallEntries];
  if (!readondisk(ondisk)) return false;
  Pushed p{ondisk, entries, n};
  return replacefile(wallfile, writepushed, &p, false);
}

void peekwall(kvxwall* twall) {
  DataFile got = readdata(wallfile);
  if (got == DataFile::Read) {
    readwall(twall);
  } else {
    for (i = 0; i < kWallEntries; i++) {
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
