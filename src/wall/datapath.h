// Where a data file really is, in a folder others may write: its own name,
// or the target of a symlink the sysop made (the door's user's or root's),
// followed one step; never a symlink someone else made.
#pragma once

#include <limits.h>
#include <sys/stat.h>

// The wall file, beside which the lock is taken.
extern const char* const wallname;

struct Target {
  char path[PATH_MAX];      // the file to read and replace
  char dir[PATH_MAX];       // the folder it is in
  char base[NAME_MAX + 1];  // its name in that folder
};

// Fills `t` for `name`; false, with `why` set, when `name` is a symlink not
// to be followed.
bool resolve(const char* name, Target& t, const char*& why);

// Opens the folder `dir`, following on the way (in any of its parts) only
// symlinks the door's user or root made: another user who may write a
// folder above never turns the door's writes into a folder of theirs. -1,
// with `why` set when given, when it cannot.
int openfolder(const char* dir, const char** why);

// Opens the file of `t` in its folder (opened as openfolder does), without
// following a symlink and without blocking (a FIFO would), and checks that
// it is a regular file. -1 with errno set (ENOENT when there is none;
// EINVAL when it is not a regular file).
int openregular(const Target& t, int flags, struct stat& st);

// What `t` is, without opening it: 0 for a regular file, else -1 with errno
// set as openregular sets it (ELOOP for a symlink).
int statregular(const Target& t, struct stat& st);

// The same for `base` in the folder `dirfd`.
int statat(int dirfd, const char* base, struct stat& st);

// Whether a file of the door's own bookkeeping (a change written ahead, an
// entry waiting to be posted, their folder) may be trusted: the door's
// user's or root's, or, where the wall is its group's to write, that
// group's (the nodes of one BBS may run as users of one group); and
// writable by nobody else.
bool wallsown(const struct stat& st);

// Sets `name` in the folder `dirfd` aside as "<name>.foreign-<pid>", with a
// console line: a thing of another user's (or of a kind the door never
// makes) in the place of one of the door's own, which would otherwise stop
// the door for good. False when it cannot be (a folder with the sticky bit,
// say).
bool setaside(int dirfd, const char* name);

// Why a file could not be opened, for the console.
const char* whynot(int err);

// The mode a new file gets: 0666 less the umask.
mode_t default_mode();
