// The MSGIDs the shared wall has taken in, so that a message that comes
// again (tossed again, resent after a mailer's retry, or by a second path
// of the network, a week later) is never taken twice. Kept in kvxwall.ids
// beside the wall, a line each: "<seconds since 1970> <MSGID>", appended
// as imports take messages. Bounded by size: every MSGID of the last 30
// days and at least the newest 10,000 are kept, never more than 20,000;
// looked up in logarithmic time. The file is read only when an import has
// a message to look up, so a call's start with nothing new never reads it.
#pragma once

// Reads what kvxwall.ids holds, once a run; false when a read of it failed
// (said on the console): an import then takes nothing, since it could not
// tell what it took before.
bool idsready();

// Whether `msgid` has been taken in before.
bool seenid(const char* msgid);

// Notes `msgid` as taken in by the import under way (held until saveids).
void noteid(const char* msgid);

// Appends the MSGIDs noted since the last save to kvxwall.ids in one write,
// compacting the file when it holds more than it keeps. The caller holds
// the wall's lock. False, with a console line, when it cannot be written.
bool saveids();

// Forgets the MSGIDs noted since the last save (an import whose wall could
// not be written takes them again next time).
void dropids();

// Forgets everything read (for tests, which run many imports in one
// process).
void resetids();
