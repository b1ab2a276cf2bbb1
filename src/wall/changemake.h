// How a change written ahead (journal.h) is made into the wall's files:
// each of its records made as a step (the wall, the log's lines, the
// MSGIDs, kvxwall.ftn, the entry to post), and whether a change is made
// already. The journal decides when; this knows how.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "wall/changesteps.h"

// What making a change came to.
enum class Made {
  Whole,    // every step made
  None,     // the wall could not be written: nothing of the change was made
  Pending,  // the wall holds it, a later step failed: the journal keeps it for the next try
};

// Makes the change `text` (one whole change, its seal at `body`): the
// door's user's or root's when `trusted`, else only its wall and log. With
// `flush`, every step is on disk when it returns; without, the steps are
// written and the journal, already on disk, stands for them until the next
// checkpoint. Without `writewall` its wall is left to a later change.
Made makechange(const std::string& text, std::size_t body, const ChangeSteps& steps, bool trusted, bool flush,
                bool writewall);

// Where one whole change lies in the journal's text.
struct Span {
  std::size_t at, size;
};

// What the wall's files hold of the journal's `changes` (whole changes of
// its `text`, oldest first):
//   Made     the wall file holds the last change's wall, the log its lines;
//   Changed  the same, but the wall file was put there since by someone
//            else (a sysop's edit, or taken away): it stays as it is;
//   Lost     a kill or a cut lost some of it (the wall file holds a wall
//            the journal wrote or began from, or none whole; a log line is
//            missing), or the last change has steps of its own: every
//            change is made again (its wall only unless `wallchanged`).
enum class Held { Made, Changed, Lost };
Held held(const std::string& text, const std::vector<Span>& changes, bool& wallchanged);

// The checksum a change keeps of the wall file's bytes before it ("was").
std::string wallsum(const std::string& bytes);

// The log's size now: a change's lines are looked for from here.
long long logsize();

// A new change's mark, "c" and 16 hex digits: every line it logs carries it.
void newmark(char* out, std::size_t size);
