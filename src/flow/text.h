// Text helpers shared by the door's screens.
#pragma once

#include <cstddef>

// The door's one loop index, shared by its loops (none of which nest across
// calls).
extern int i;

// Copies at most size - 1 characters of `src` into `dst` and ends it with a
// NUL; `size` is the size of `dst`.
void copytext(char* dst, std::size_t size, const char* src);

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
