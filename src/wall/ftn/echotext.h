// The text of a wall entry's echomail message: what the door writes into
// it, and what it takes out of another system's, keeping only what the
// door would write itself.
#pragma once

#include <cstddef>

#include "wall/ftn/echomsg.h"

// A line that tossers and readers take for one of their own: the area's
// tag, SEEN-BY, a tear line, an origin line.
bool controlline(const char* line);

// Keeps `src` without its control bytes (C0 and DEL; C1 too when it came
// in UTF-8), in CP437, cut to the field of `size` bytes.
void cleanfield(char* dst, std::size_t size, const char* src, bool utf8);

// The charset a message names in its CHRS kludge: UTF-8, or anything else
// (CP437, IBMPC, or none) taken as CP437.
bool inutf8(const char* text);

// The entry's message and colour code. The message is the KVXTEXT kludge
// where there is one (a message whose line was escaped on the way), else
// the first line of the body that is not a control line; the colour is
// the KVXCOLOR kludge's when it is one the door writes, else bright blue.
void bodyof(const char* text, bool utf8, char* msg, std::size_t msgsize, char* color, std::size_t colorsize);

// The text of an entry's message: the charset and colour kludges, the
// message (escaped when it looks like a control line), the tear line with
// `pid` and the origin line with `bbs` and `address`; with a `msgid` (a
// *.MSG message, which has no subfields) its MSGID and PID kludges first.
void entrytext(char* text, std::size_t size, const char* color, const char* msg, const char* msgid, const char* pid,
               const char* bbs, const char* address);

// A MSGID as FTS-0009 has it: an origin (printable ASCII, no blank), one
// blank and a hexadecimal serial of at most eight digits. Anything else (a
// line feed in a kludge, say, which the state file would take for a line of
// its own) is not a MSGID the door keeps.
bool goodmsgid(const char* id);

// This system's own: written here, or naming `address` (this system's) as
// its origin or in its MSGID.
bool fromhere(const echomsg& m, const char* address);

// Whether `code` is one of the thirteen colour codes the door itself
// writes (an entry from elsewhere keeps its own only then).
bool doorcolour(const char* code);
