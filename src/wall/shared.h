// What every part of the door shares: its one loop index, the bounded copy
// into a fixed buffer, and the sysop's console line.
#pragma once

#include <cstddef>

// The door's one loop index, shared by its loops (none of which nest across
// calls).
extern int i;

// Copies at most size - 1 characters of `src` into `dst` and ends it with a
// NUL; `size` is the size of `dst`.
void copytext(char* dst, std::size_t size, const char* src);

// Copies at most size - 1 of the `n` bytes at `src` (which need not end in
// a NUL) into `dst` and ends it with a NUL; a NUL among them ends it sooner.
void copybytes(char* dst, std::size_t size, const char* src, std::size_t n);

// One line for the sysop, "kvxwall: what name: why": a notice of the call
// (od_sysop_notice), never on the caller's line.
void console(const char* what, const char* name, const char* why);
