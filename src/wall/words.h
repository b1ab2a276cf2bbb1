// The banned words: kvxwall.cus, one word per line, at most 30 read; the
// list ends at the first line that contains "none".
#pragma once

constexpr int kWordSlots = 30;
constexpr int kWordSize = 79;  // 78 characters and the NUL

extern char cuss[kWordSlots][kWordSize];
extern int kuss;  // active words: cuss[0] to cuss[kuss - 1]

// Fills `cuss` and `kuss` from kvxwall.cus, creating it with the default
// list first when it is missing.
void loadcuss();

// True when `msg` contains an active banned word: the words are matched as
// stored against the message lower-cased and padded with spaces to 72
// characters, both as stored and as it shows (its colour codes taken out).
// A word that is empty or all blanks never matches.
bool cussing(const char* msg);

// The banned word that refuses `msg`, or null.
const char* cussword(const char* msg);
