// A change of the wall, written ahead, and the state of every file the
// wall's bookkeeping keeps: the one place that lists them, their states,
// what moves each, and what always holds.
//
// THE FILES (all beside the wall; each is the door's own unless said)
//
//   kvxwall.lck  the lock. Byte 0: the wall's lock, held by every change
//                (lockwall). Byte 1: the one poster (lockexport). Never
//                replaced; one of a stranger's is set aside (lock.cpp).
//   kvxwall.jnl  a change written ahead. States:
//                  absent                 nothing is under way
//                  cut (no seal)          Change::commit was stopped while
//                                         writing it: nothing was made;
//                                         settlewall removes it
//                  sealed                 made step by step by make(); the
//                                         next lock holder's settlewall
//                                         makes every step again
//                  in the spool           an add's, once every step is made
//                                         (spoolentry renames it there)
//   kvxwall.out/<serial>.ent   an entry waiting to be posted (the journal
//                of its add). .ent -> .post (postentry marks it, flushed,
//                before the base may hold it) -> .sent (the newest posted;
//                older ones removed). .bad: read whole and found not this
//                system's. A .post left by a kill is looked for in the base
//                (holds) before it is posted again.
//   kvxwall.dat  the wall: replaced whole (replacefile) from the journal.
//   kvxwall.log  appended: a change's lines in one write, flushed
//                (od_log_hold), each ending with the change's mark; a
//                replay that finds its mark past the size the journal
//                noted does not write them again (logholds).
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
//   1. the journal written whole, its file and its folder flushed;
//   2. the wall replaced (file and folder flushed);
//   3. the log's lines appended and flushed;
//   4. the MSGIDs appended and flushed; kvxwall.ftn replaced;
//   5. the journal renamed into the spool (an add of a shared wall) and the
//      spool flushed, or removed and its folder flushed.
//
// WHAT ALWAYS HOLDS
//   - Every write a change depends on is flushed before its journal goes:
//     after any crash, kill or failing call the wall holds the change with
//     its log lines, MSGIDs and spool entry, or none of them, or the sealed
//     journal still stands and the next lock holder finishes it.
//   - A sealed journal is finished before anything else changes the wall
//     (settlewall returns false until it is, and the change waits).
//   - Every step can be made twice: the wall and the files are written
//     whole, a log line already in the log is not written again, a MSGID
//     already kept is not noted again, an entry already in the spool is
//     replaced by the same text.
//   - An entry reaches the spool only after the wall holds it, and the base
//     only with a MSGID kvxwall.ser handed out: nothing is posted that the
//     wall does not hold, and no MSGID twice.
//   - A journal of the door's user's or root's is made whole; another user's
//     of the wall's group only for its wall and log; a stranger's is set
//     aside, never made.
//
// The journal is a sealed text of records (see records.h).
#pragma once

#include <cstddef>
#include <string>

#include "wall/wallfile.h"

// What the shared wall does with the steps of a change that are its own
// (the MSGIDs an import took, the entry an add posts): the journal carries
// them and makes them through these, knowing nothing of how (see
// wall/ftn/steps.h).
struct ChangeSteps {
  void (*note)(const char* msgid);                                   // a MSGID taken in, to be kept
  bool (*keep)();                                                    // the MSGIDs noted, flushed to disk
  bool (*spool)(int dirfd, const char* journal, const char* msgid);  // an add's journal into the spool
  bool (*spooltext)(const std::string& journal);                     // its entry, where no journal is on disk
};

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

  // Writes the change ahead and makes it; the caller holds the wall's lock
  // and has settled the wall. `changed` is called once the wall holds it.
  // False, with a console line, when the wall could not be written: then
  // nothing of the change was made. The change is empty after it.
  bool commit(wallhook changed);

 private:
  std::string text(std::size_t& body) const;
  const ChangeSteps* steps_;
  std::string wall_, log_, ids_, files_, post_;
};

// Makes the rest of a change a killed process left (or drops one that was
// not written whole); the caller holds the wall's lock. False, with a
// console line, when it is there and cannot be made: nothing else may change
// the wall until it is.
bool settlewall(wallhook changed, const ChangeSteps& steps);
