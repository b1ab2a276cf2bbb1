// The entry composer: the caller picks a colour and types a message, asked
// again until it holds no banned word.
#pragma once

extern const char* kvxcolor;  // the chosen colour code; null until rlcolor runs
extern char kvxmessage[79];   // the accepted message

// The colour menu: sets kvxcolor.
void rlcolor();

// The colour-level menu: 0 for Dark, 1 for Bright (and anything else).
int bright();

// The prompt below the wall, the input and the banned-word check, until an
// acceptable message is in kvxmessage.
void dataentry();

// The caller has added as many entries as the sysop allows a call: says so
// below the wall and waits for a key.
void wallfull();
