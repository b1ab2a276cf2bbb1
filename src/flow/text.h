// Text helpers shared by the door's screens.
#pragma once

#include "wall/shared.h"

// Prints `text` centred in 79 columns, then "\n\r".
void center(const char* text);

// Prints the separator line "-=-=...-" centred; the caller sets its colour.
void brokenline();

// Clears the rest of the line and the next, shows "[Hit a key]:" and waits
// for any key.
void hitakey();

// Returns when the caller's terminal takes ANSI; otherwise tells the caller
// and ends the call.
void ansicheck();
