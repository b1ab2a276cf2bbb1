// kvxwall.ini, the sysop's settings beside the wall, read once a run:
//
//   [wall]
//   adds = 1                         ; the most entries one call may add (0: no bound)
//
//   [export]                         ; files that show the wall, written whenever it changes
//   ansi = /bbs/text/wall.ans        ; ANSI in CP437, with a SAUCE record
//   sauce = no                       ; leave SAUCE out, for BBSes that print it
//   utf8 = /bbs/text/wall.utf8ans    ; the same in UTF-8
//   text = /bbs/text/wall.txt        ; plain text, CP437
//   html = /var/www/html/wall.html   ; a web page
//
//   [echo]                           ; one wall across many BBSes (see echo.h)
//   kind = msg
//   base = /srv/ftn/msg/kvxwall
//   address = 2:999/1
//   bbs = The Leaky Capacitor
//   area = KVXWALL
//
// The file names files the door writes, so it is taken only when no other
// user can change it. A line the door does not understand (a section or
// key it does not know, a value it cannot use) is passed over with one
// console line naming it; a file that cannot be parsed, or a bad [echo],
// leaves a local wall without exports, as before.
#pragma once

#include <cstddef>

#include "wall/ftn/echomsg.h"

// The files [export] names, each empty when not named.
struct exportfiles {
  char ansi[1024];
  char utf8[1024];
  char text[1024];
  char html[1024];
  bool sauce;  // the ANSI file ends in its SAUCE record
};

// The shared wall's echo area, [echo].
struct echoarea {
  bool on;  // the shared wall runs: every setting below is good
  BaseKind kind;
  char kindtext[8];
  char base[1024];   // the *.MSG folder, or the JAM base without extension
  char address[64];  // this system's FTN address
  char bbs[64];      // its name, for the origin line
  char area[36];     // the echo's tag
  char busy[1024];   // the tosser's busy file, which it waits on while it exists (*.MSG)
};

struct doorsettings {
  exportfiles exports;
  int adds;           // the most adds a call, 0: no bound
  int lockwait = 10;  // seconds a change waits for another node's lock on the wall
  echoarea echo;
  bool unreadable;  // kvxwall.ini is there but a read of it failed: the door does not run on a guess
};

// The settings, read from kvxwall.ini in the door's folder the first time
// they are asked for in a run (a missing file: the defaults, nothing said).
const doorsettings& settings();

// How long a change waits for another node's lock on the wall, in
// milliseconds: [wall] lockwait.
long lockwaitms();

// Forgets what was read, so the next settings() reads the file again (for
// tests, which run many settings in one process).
void resetsettings();

// An FTN address, zone:net/node[.point][@domain]; the point is 0 when not
// given.
struct ftnaddress {
  unsigned zone = 0, net = 0, node = 0, point = 0;
  bool operator==(const ftnaddress& o) const {
    return zone == o.zone && net == o.net && node == o.node && point == o.point;
  }
};

// Reads the address `s` starts with (it may go on after a blank or an @).
// False when it starts with none.
bool parseaddress(const char* s, ftnaddress& a);

// The area as the shared wall's state knows it: its kind and where it
// really is (the folder resolved, so that "//", "./" or a symlink name the
// same base), into `out`.
void areakey(const echoarea& a, char* out, std::size_t size);
