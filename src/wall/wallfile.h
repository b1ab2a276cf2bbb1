// The wall: eleven entries kept in kvxwall.dat in the door's folder, shared
// by every node.
#pragma once

#include <string>

#include "wall/datafile.h"

struct kvxwall {
  char tcolor[20];  // the entry's colour code, such as "`bright cyan`"
  char tmsg[80];    // the message
  char tdate[15];   // the day it was written, MM/DD/YY
  char tname[20];   // the writer's name
};

constexpr int kWallEntries = 11;

// Refills all eleven records from kvxwall.dat, creating the file with the
// default records first when it is missing. Index 0 is the oldest entry. A
// file that is refused (see datafile.h) reads as empty fields.
void loadwall(kvxwall* twall);

// Fills all eleven records from kvxwall.dat without writing anything: a
// missing file reads as the default wall, a refused one as empty fields.
void peekwall(kvxwall* twall);

// The default entry, as a wall made anew holds it eleven times.
void defaultentry(kvxwall& r);

// The wall as it is on disk now (made with the defaults when missing), and
// the file's bytes into `raw` when given; the caller holds the lock. False
// when it cannot be read.
bool readondisk(kvxwall* wall, std::string* raw = nullptr);

// What the screens give the operations that change the wall on disk (an
// add, a removal, an import): called, when given, right after the wall has
// changed, with the wall's lock still held, so that the files that show
// the wall are made anew from it.
using wallhook = void (*)();

// One entry to go on the wall, its four fields. The name is written whole,
// as long as it is (a name longer than a record holds is cut when the wall
// is next read).
struct newentry {
  const char* color;
  const char* msg;
  const char* date;
  const char* name;
};
