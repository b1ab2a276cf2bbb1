// The wall: eleven entries kept in kvxwall.dat in the door's folder, shared
// by every node. Both data files keep the DOS text format on every system:
// CR LF written; on reading every CR is dropped, a 0x1A byte ends the file,
// blanks are kept.
#pragma once

#include <fstream>

struct kvxwall {
  char tcolor[20];  // the entry's colour code, such as "`bright cyan`"
  char tmsg[80];    // the message
  char tdate[15];   // the day it was written, MM/DD/YY
  char tname[20];   // the writer's name
};

constexpr int kWallEntries = 11;

// The door's two file streams, opened and closed within each file operation.
extern std::ifstream ifile;
extern std::ofstream ofile;

// Refills all eleven records from kvxwall.dat, creating the file with the
// default records first when it is missing. Index 0 is the oldest entry.
void loadwall(kvxwall* twall);

// Adds an entry: under the wall's lock, the wall as it is on disk now loses
// its oldest record and gains this one at the end, and the result replaces
// kvxwall.dat whole. Returns false, with a line on the local console, when
// the file could not be written; the wall is then as it was.
bool addentry(const char* color, const char* msg, const char* date, const char* name);

// Reads one line of `ifile` into a field of `size` bytes (at most size - 1
// characters kept), then skips the rest of that line whatever its length.
// At the end of the file the field is empty.
void getfield(char* field, int size);

// Writes a data file whole: `write` fills `ofile`, opened on a temporary file
// in the same folder, which is then flushed to disk and renamed over `name`.
// With `only_if_missing` an existing file is left alone. The caller holds the
// lock. Returns false, with a line on the local console, when it fails.
bool replacefile(const char* name, void (*write)(), bool only_if_missing);

// Opens `name` on `ifile`; when it is missing, shows `notice` on the local
// console and creates it with `write` first, taking the lock unless the
// caller holds it already. False when it still cannot be read.
bool openorcreate(const char* name, const char* notice, void (*write)(), bool locked);

// The lock every node takes before it changes a data file: an exclusive lock
// on kvxwall.lck, a file that is never replaced. Returns the descriptor to
// give to unlockwall, or -1 (with a line on the console) when it cannot.
int lockwall();
void unlockwall(int fd);

// Writes one line and the DOS line end to `ofile`.
void putline(const char* text);
