// A change of the wall, written ahead, and the state of every file the
// wall's bookkeeping keeps: the one place that lists them, their states,
// what moves each, and what always holds.
//
// THE FILES (all beside the wall; each is the door's own unless said)
//
//   kvxwall.lck  the lock. Byte 0: the wall's lock, held by every change
//                (lockwall). Byte 1: the one poster (lockexport). Never
//                replaced; one of a stranger's is set aside (lock.cpp).
//   kvxwall.jnl  the changes written ahead, one after another, each a
//                sealed text. States:
//                  absent or empty        every change is on disk in the
//                                         files below
//                  changes, each sealed   each was appended and flushed
//                                         before any of it was made; the
//                                         files may not have them on disk
//                                         yet (written, not flushed); the
//                                         next lock holder makes again any
//                                         its last change finds unmade
//                  a cut change at the end   Change::commit was stopped
//                                         while appending it: nothing of
//                                         it was made; the next append
//                                         writes over it
//                A checkpoint flushes the wall and the log and empties the
//                journal (removes one not of the door's user's): after a
//                change with steps of its own (MSGIDs, a post,
//                kvxwall.ftn), after 32 changes, and at the end of -sync
//                and -export.
//   kvxwall.out/<serial>.ent   an entry waiting to be posted. .ent ->
//                .post (postentry marks it, flushed, before the base may
//                hold it) -> .sent (the newest posted; older ones removed).
//                .bad: read whole and found not this system's. A .post left
//                by a kill is looked for in the base (holds) before it is
//                posted again.
//   kvxwall.dat  the wall: replaced whole (replacefile) from the journal.
//   kvxwall.log  appended: a change's lines in one write, each ending with
//                the change's mark; a replay that finds its mark past the
//                size the change noted does not write them again
//                (logholds).
//   kvxwall.ids  the MSGIDs taken in: appended, flushed (saveids); a MSGID
//                kept is never noted again.
//   kvxwall.ftn  the import's read point: replaced whole (makefile).
//   kvxwall.ser  the last serial of each address: replaced whole and on
//                disk before the MSGID is used (nextserial, ftn/serial.h).
//
// The shared wall's steps (the MSGIDs, the spool) are made through the
// ChangeSteps the caller hands in (ftn/steps.h): the journal knows the
// files above only as steps to make.
//
// THE STEPS OF A CHANGE, in order (Change::commit):
//   1. the change appended to the journal and flushed (fdatasync; the
//      folder too when the journal is new): from here on it is made,
//      whatever ends the door;
//   2. the wall replaced, and its log lines appended, neither flushed (a
//      change with steps of its own flushes them, as those steps need);
//   3. the MSGIDs appended and flushed; kvxwall.ftn replaced;
//   4. the entry written into the spool, flushed;
//   5. a checkpoint, when one is due (see above).
//
// WHAT ALWAYS HOLDS
//   - A change is on disk in the journal before any file holds it, and the
//     journal goes only once the files it stands for are flushed: after any
//     crash, kill or failing call the wall holds the change with its log
//     lines, MSGIDs and spool entry, or none of them, or the journal still
//     holds it and the next lock holder finishes it.
//   - Readers (other nodes, -list, the exports) see the wall as it is as
//     soon as a change returns: the files are written, only their flush
//     waits.
//   - The journal's changes are finished before anything else changes the
//     wall (settlewall returns false until they are, and the change waits).
//     The last change is checked against the files (the wall's bytes, the
//     log's mark): when a kill or a power cut lost what it wrote, every
//     change of the journal is made again, in order. A wall file that is
//     whole and is none the journal wrote or began from (each change keeps
//     the checksum of the wall before it) was put there since by someone
//     else, a sysop's edit: it stands.
//   - Every step can be made twice: the wall and the files are written
//     whole, a log line already in the log is not written again, a MSGID
//     already kept is not noted again, an entry already in the spool is
//     not written again.
//   - An entry reaches the spool only after the wall holds it, and the base
//     only with a MSGID kvxwall.ser handed out: nothing is posted that the
//     wall does not hold, and no MSGID twice.
//   - A journal of the door's user's or root's is made whole; another user's
//     of the wall's group only for its wall and log; a stranger's is set
//     aside, never made. The door adds only to a journal of its own user's;
//     any other is checkpointed first.
//
// The journal is a sequence of sealed texts of records (see records.h).
#pragma once

#include <cstddef>
#include <string>

#include "wall/changesteps.h"
#include "wall/wallfile.h"

// One change, gathered and then committed: its sections in the order they
// are made. A change is a value of its caller's; nothing of it is kept
// anywhere else.
//
//   Change c(ftnsteps());
//   c.push(&entry, 1);        // or c.wall(records)
//   c.log("added", ...);
//   c.commit(changed);
class Change {
 public:
  explicit Change(const ChangeSteps& steps) : steps_(&steps) {}

  // The wall as it is to be, all eleven records (index 0 the oldest).
  void wall(const kvxwall* records);

  // The wall as it is on disk now, less its `n` oldest records (1 to 11),
  // and these `n` entries after it, the last the newest. A name is kept
  // whole, as long as it is (a name longer than a record holds is cut when
  // the wall is next read). False when the wall cannot be read.
  bool push(const newentry* entries, int n);

  // A line of the wall's log (see logevent).
  void log(const char* event, const char* name, const char* color, const char* msg, const char* detail,
           const char* from = nullptr);

  // A MSGID the import took (see noteid).
  void id(const char* msgid);

  // A file of the door's own (kvxwall.ftn) written whole with `content`.
  void file(const char* name, const char* content);

  // The entry to post to the other BBSes, with its MSGID.
  void post(const char* msgid, const char* color, const char* msg, const char* name);

  // Writes the change ahead (one append and one flush of the journal) and
  // makes it; the caller holds the wall's lock and has settled the wall.
  // `changed` is called once the wall holds it. False, with a console
  // line, when the wall could not be written: then nothing of the change
  // was made. The change is empty after it.
  bool commit(wallhook changed);

 private:
  std::string text(std::size_t& body) const;
  const ChangeSteps* steps_;
  std::string wall_, log_, ids_, files_, post_;
  std::string was_;  // the checksum of the wall file push read, empty when it did not
};

// Settles the wall and checkpoints the journal: every change on disk in
// the wall's files, the journal empty (the sysop's commands end so). The
// caller holds the wall's lock. False, with a console line, when it could
// not be.
bool checkpointwall(const ChangeSteps& steps);

// Whether a journal stands beside the wall: changes written ahead that the
// disk may not hold yet beside it (settlewall finishes them).
bool journalleft();

// Makes the rest of the changes a killed process (or a power cut) left,
// or drops one that was not written whole; the caller holds the wall's
// lock. False, with a console line, when they are there and cannot be
// made: nothing else may change the wall until they are. The journal as
// read is kept for this holder's next commit.
bool settlewall(wallhook changed, const ChangeSteps& steps);
