// Where the shared wall's import stands, kept in kvxwall.ftn in the door's
// folder: the base it belongs to and the last message taken there. A
// line a field, each escaped (see records.h), read back strictly:
//
//   kvxwall.ftn 2
//   base <TAB> <the kind and base, as areakey gives them>
//   last <TAB> <the last message's number> <TAB> <its MSGID>
//   listed <TAB> <a *.MSG folder's time when it was last read through>
//
// (The third line is new; a version that reads two lines passes over it.)
// The file is the door's alone: written by the door's user only, and read
// only when no other user can change it.
#pragma once

#include <string>

struct ftnstate {
  char base[1040];     // the kind and base it belongs to: another base starts afresh
  unsigned long last;  // the last message taken
  char lastid[101];    // the MSGID of the message numbered `last` (*.MSG), to notice a renumbering
  char listed[48];     // a *.MSG folder's modification time when the import last read all it held
                       // (see msgquiet), or empty: while the folder has it, nothing is new
};

// Reads kvxwall.ftn into `s`. A missing file, one that names another base
// or one that is damaged (said on the console) is a fresh start: the
// MSGIDs kept (see seenids.h) stop what was taken from coming twice. An
// older version's file is read once: the entries it kept waiting go into
// the spool and its MSGIDs into kvxwall.ids. False, with a console line,
// when the file is there but cannot be read or replaced (a FIFO or a
// folder planted in its place, say): the import would take the same
// messages again at every call, so it waits until it is mended.
bool readftnstate(ftnstate& s);

// The file's content for `s`, for the journal of an import.
std::string ftnstatetext(const ftnstate& s);
