// A JAM message base: four files (.jhr headers, .jdt texts, .jdx index,
// .jlr readers) that keep one echo area.
#pragma once

#include <cstddef>

#include "wall/ftn/echomsg.h"

// Adds `m` marked local and not yet sent, under the base's lock (waited
// for, bounded, only with `wait`). False with `why` set when it cannot.
bool postjam(const char* base, const echomsg& m, const char* pid, bool wait, const char** why);

// Calls `take` for each message numbered above `after` until it returns
// false (see readmessages).
bool readjam(const char* base, unsigned long after, bool (*take)(const echomsg&, void*), void* ctx, const char** why);

// The JAM CRC-32 of `s`, ASCII lower-cased first.
unsigned long jamcrc(const char* s, std::size_t n);
