// The serials of this system's MSGIDs ("<address> <serial>"), kept in
// kvxwall.ser beside the wall: a line an origin address, the last serial
// handed out for it in eight hex digits:
//
//   2:999/1 <TAB> 6789abcd
//
// A serial is never handed out twice for one address: the next is past the
// last and past the clock's seconds, never moved back and never wrapped,
// and the file holding it is on disk before the MSGID is used. A missing
// file (a new install, a lost folder) starts past the clock and past every
// serial the spool and the message base hold. The file is the door's alone.
#pragma once

// The next serial for `address` into `serial`, kept on disk. The caller
// holds the wall's lock. False, with a console line, when none can be had
// (the file cannot be read or written, or the serials of 32 bits are
// used up).
bool nextserial(const char* address, unsigned long& serial);

// The last serial handed out for `address` (a line made for it when there
// is none, as nextserial makes one). False, with a console line, when it
// cannot be told now (kvxwall.ser cannot be read or written).
bool lastserial(const char* address, unsigned long& last);

// Whether `msgid` is one this system handed out: "<address> <serial>" with
// a serial no later than `last` (lastserial). What a change written ahead or
// a spool entry asks to post is checked so.
bool handedout(const char* address, const char* msgid, unsigned long last);
