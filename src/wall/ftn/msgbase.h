// A *.MSG folder: one N.msg file a message, a 190-byte header and the text
// ended by a NUL; 1.msg is the tosser's own record.
#pragma once

#include <cstddef>

#include "wall/ftn/echomsg.h"

// Adds `m` marked local as the next number after the highest there. False
// with `why` set when it cannot.
bool postmsg(const char* dir, const echomsg& m, const char** why);

// Removes the temporary files posts of the door's user left in the folder
// `dir` when they were killed: one whose process is gone. The caller is
// the one process that posts.
void removeposttemps(const char* dir);

// Calls `take` for each whole message numbered above `after`, in order,
// until it returns false (see readmessages); `highest` gets the highest
// number the folder holds.
bool readmsg(const char* dir, unsigned long after, bool (*take)(const echomsg&, void*), void* ctx, const char** why,
             unsigned long& highest);

// After readmsg: the folder's modification time ("<seconds>.<nanoseconds>")
// when that read took every message the folder held, as a listing made
// while the folder stood still found them; else empty. While the folder
// keeps that time, it holds nothing new: no name in it was added, removed
// or renamed since.
const char* msgquiet();

// Whether the folder `dir` has the modification time `listed` (as
// msgquiet gives it) still. Then it holds no message past `last`, the last
// one the import read, and a post's number is looked for past it.
bool msgstill(const char* dir, const char* listed, unsigned long last);

// The MSGID of message `number` of a *.MSG folder, into `out`; false when
// there is no such message.
bool msgidat(const char* dir, unsigned long number, char* out, std::size_t size);
