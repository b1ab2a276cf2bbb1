// The serials of this system's MSGIDs ("<address> <serial>"), kept in
// kvxwall.ser beside the wall: a line an origin address, the last serial
// handed out for it in eight hex digits:
//
//   2:999/1 <TAB> 6789abcd
//
// A serial is never handed out twice for one address: the next is past the
// last and past the clock's seconds, never moved back and never wrapped,
// and the file holding it is on disk before the MSGID is used. A missing
// file (a new install, a restore, a lost folder) starts past the clock and
// past every serial the spool holds. The file is the door's alone.
#pragma once

// The next serial for `address` into `serial`, kept on disk. The caller
// holds the wall's lock. False, with a console line, when none can be had
// (the file cannot be read or written, or the serials of 32 bits are
// used up).
bool nextserial(const char* address, unsigned long& serial);
