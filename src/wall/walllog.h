// The wall's log, kvxwall.log in the door's folder.
//
// One line an event, tab-separated, each field escaped (see od_log_write):
//   time  node  name  event  colour  message  detail  [from]  [mark]
// where event is "added" (detail: the entry's date), "imported" (an entry
// from another BBS; detail: its date, then one more field: "from <address>
// <MSGID>"), "refused" (detail: the
// banned word that matched; a call logs its first five so), "refusals" (at
// the end of a call with more: detail: how many more were refused), "failed" (an entry that could not be written;
// detail: why), "removed" (by the sysop; name and detail are the entry's
// writer and date), "call" (a call began; detail: the caller's terminal as
// the kit found it: charset, terminal, REP, size), or "notice" (a line for
// the sysop, in the message). The lines of a change of the wall (added,
// imported, refused by an import, removed) end with the change's mark,
// "c" and 16 hex digits, after an empty eighth field where there is none.
#pragma once

// The log's file name, handed to the kit for its notices too.
extern const char* const logfile;

// Writes one event line for the caller of this call; a log that cannot be
// written says so on the console and stops nothing. The caller holds the
// wall's lock where there is one to hold.
// `from` is the eighth field of an imported entry's line; `mark`, the
// ninth, is the mark of the change written ahead that logs it (see
// journal.h), so that a change finished after a crash finds its own lines.
void logevent(const char* event, const char* name, const char* color, const char* msg, const char* detail,
              const char* from = nullptr, const char* mark = nullptr);

// A refused message: the first few of a call are logged one by one, the
// rest only counted, so that a caller who retries a banned word for ever
// adds no more than a few lines to the log.
void logrefused(const char* name, const char* color, const char* msg, const char* word);

// The start of a call: what the caller's terminal was found to be.
void logcallstart();

// The end of a call: how many refusals were not logged one by one.
void logcallend();

// A notice of the kit's, for the sysop, as a "notice" line; false when the
// log cannot be written (nothing else is said: the notice goes elsewhere).
bool lognotice(const char* text);
