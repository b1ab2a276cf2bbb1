// A change of the wall, written ahead. Before an add, an import or a
// removal touches the wall, the whole change (the new wall, its log lines,
// the MSGIDs an import took, the shared wall's state, the entry to post to
// the other BBSes) is written to kvxwall.jnl beside the wall and flushed to
// disk. Then it is made step by step, and the journal goes: into the spool
// as the entry waiting to be posted (see spool.h) when the change has one,
// else away. A process killed anywhere in between leaves the journal, and
// the next process to take the wall's lock makes the rest of the change
// (settlewall), or drops the journal when it was not written whole (then
// nothing of the change had been made yet).
//
// Every step can be made twice: the wall and the files are written whole, a
// log line already in the log is not written again, a MSGID already kept is
// not noted again, an entry already in the spool is not put there again.
//
// The journal is a sealed text of records (see records.h), a file of the
// door's own.
#pragma once

#include "wall/wallfile.h"

// Starts a change: what follows is gathered until journalcommit.
void journalbegin();

// The wall as it is to be, all eleven records (index 0 the oldest).
void journalwall(const kvxwall* wall);

// The wall as it is on disk now, less its `n` oldest records (1 to 11), and
// these `n` entries after it, the last the newest. A name is kept whole, as
// long as it is (a name longer than a record holds is cut when the wall is
// next read). False when the wall cannot be read.
bool journalpush(const newentry* entries, int n);

// A line of the wall's log (see logevent).
void journallog(const char* event, const char* name, const char* color, const char* msg, const char* detail,
                const char* from = nullptr);

// A MSGID the import took (see noteid).
void journalid(const char* msgid);

// A file of the door's own (kvxwall.ftn) written whole with `content`.
void journalfile(const char* name, const char* content);

// The entry to post to the other BBSes, with its MSGID.
void journalpost(const char* msgid, const char* color, const char* msg, const char* name);

// Writes the change ahead and makes it; the caller holds the wall's lock
// and has settled the wall. `changed` is called once the wall holds it.
// False, with a console line, when the wall could not be written: then
// nothing of the change was made.
bool journalcommit(wallhook changed);

// Makes the rest of a change a killed process left (or drops one that was
// not written whole); the caller holds the wall's lock. False, with a
// console line, when it is there and cannot be made: nothing else may change
// the wall until it is.
bool settlewall(wallhook changed);
