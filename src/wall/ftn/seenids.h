// The MSGIDs the shared wall has taken in, so that a message that comes
// again (tossed again, resent after a mailer's retry, by a second path of
// the network a week later, or read again after the tosser renumbered the
// area) is never taken twice. Kept in kvxwall.ids beside the wall, a line
// each: "<seconds since 1970> <MSGID>", appended as imports take messages.
// Every MSGID of the last 30 days and at least the newest 20,000 are kept,
// never more than 250,000 nor 12 MB of lines (the file grows to a quarter
// more before it is written anew); the oldest go one by one, never many at
// once. Looked up through a hash table in constant time. The file is read
// when an import has a message to look up, and again only when another
// node has written it since, so a call's start with nothing new never
// reads it.
#pragma once

// A new import under the wall's lock: the next look-up first sees whether
// another node has written kvxwall.ids since this run read it.
void idsnewimport();

// Reads what kvxwall.ids holds, once a run; false when a read of it failed
// (said on the console): an import then takes nothing, since it could not
// tell what it took before.
bool idsready();

// Whether `msgid` has been taken in before.
bool seenid(const char* msgid);

// Notes `msgid` as taken in by the import under way (held until saveids).
void noteid(const char* msgid);

// Whether a message written at `written` (seconds since 1970, 0: not
// known) is to be noted: not when every place is taken and it was written
// before the oldest MSGID kept came in. Such a message, met by an import
// that reads an area again from its start, is older than all the memory
// holds; noting it would push out the oldest kept, exactly what that
// import meets next, and so on through the area.
bool worthnoting(long written);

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
