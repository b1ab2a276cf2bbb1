// A caller's new entry, as one step: the wall, its log line and, where the
// wall is shared, its export all go together, or none of them does.
#pragma once

#include "wall/wallfile.h"

// Under the wall's lock, in one step (see journal.h), the wall as it is on
// disk now loses its oldest record and gains this one at the end, the log
// says so, and the entry goes into the spool for the other BBSes; then the
// lock goes and the entry is posted if the message base can be had now
// (else at the next add, import or -sync). Returns false, with a line on the local console and a "failed"
// line in the log, when the lock could not be had (the call ending
// included) or the wall could not be written: the wall is then as it was.
// A spool that cannot be had leaves the export out, not the entry.
// `changed` is called once the wall holds the entry (see wallhook).
bool addentry(const char* color, const char* msg, const char* date, const char* name, wallhook changed = nullptr);

// Finishes what a stopped process (or a power cut) left of the wall's
// changes, when a journal stands beside it, before the wall is shown or
// listed: under the lock, as a change would. False when it could not be.
bool finishleft(wallhook changed = nullptr);

// The sysop's commands end with every change on disk in the wall's files
// and the journal empty (see checkpointwall). False when it could not be.
bool flushwall();
