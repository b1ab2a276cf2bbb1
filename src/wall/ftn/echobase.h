// The two kinds of FTN echo-area message base the wall travels through: a
// JAM base (four files .jhr .jdt .jdx .jlr) and a *.MSG folder (one N.msg
// file a message). Both keep one echo area; the sysop's tosser carries it.
#pragma once

#include "wall/ftn/echomsg.h"

// Adds a message marked local and not yet sent, so that the tosser's scan
// exports it. `pid` is the program's PID kludge. A JAM base's lock is
// waited for (bounded) only with `wait`; else a base busy now is not
// written. False, with `why` set, when it cannot be written (a busy base
// included).
bool postmessage(BaseKind kind, const char* base, const echomsg& m, const char* pid, bool wait, const char** why);

// Calls `take` for each message numbered above `after`, in the order they
// arrived, until it returns false. A message that cannot be read is passed
// over with a line on the console. False, with `why` set, when the base
// cannot be read at all; a base that does not exist yet has no messages.
// `highest`, when given, gets the highest number a *.MSG folder holds (for
// a JAM base: `after`).
bool readmessages(BaseKind kind, const char* base, unsigned long after, bool (*take)(const echomsg& m, void* ctx),
                  void* ctx, const char** why, unsigned long* highest = nullptr);

// The base is there: its folder, or its header file.
bool basethere(BaseKind kind, const char* base);
