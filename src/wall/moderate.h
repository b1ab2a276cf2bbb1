// The sysop's hand on the wall, from a shell in the door's folder: listing
// it, and taking an entry off with the log's help.
#pragma once

#include <cstdio>

#include "wall/wallfile.h"

// -list: the eleven entries as they stand on the wall, top row first,
// numbered as -remove takes them, with date, name, colour and message as
// stored, as the sysop's terminal shows the door's text (see
// od_sysop_text): never a control byte.
void listwall(std::FILE* out);

// -remove N: takes entry N (1 is the top row) off the wall under its lock.
// The entries above it move down one row and the top row takes the newest
// entry that has fallen off the wall, from the log (a default entry when the
// log has none). Returns 0, or 10 with one line on standard error.
int removeentry(int n, wallhook changed = nullptr);
