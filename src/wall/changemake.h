// How a change written ahead (journal.h) is made into the wall's files:
// each of its records made as a step (the wall, the log's lines, the
// MSGIDs, kvxwall.ftn, the entry to post), and whether a change is made
// already. The journal decides when; this knows how.
#pragma once

#include <cstddef>
#include <string>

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

// Whether the change `text` is made already: the wall file holds its wall
// and the log its lines. A change with steps of its own (MSGIDs, a post,
// a file of the door's) is never taken as made: it is made again.
bool madealready(const std::string& text, std::size_t body);

// The log's size now: a change's lines are looked for from here.
long long logsize();

// A new change's mark, "c" and 16 hex digits: every line it logs carries it.
void newmark(char* out, std::size_t size);
