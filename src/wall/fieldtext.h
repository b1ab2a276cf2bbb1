// What a caller's text shows in its field on the wall or the prompt. A name
// or message may carry colour codes, but they belong to that field alone: a
// code counts only when it opens and closes inside the field, and an
// unpaired backquote hides the rest of the field and nothing after it.
#pragma once

#include <cstddef>

// Copies into `dst` (`size` bytes) what `src` shows in its field: its text
// and, with `codes`, its paired colour codes; an unpaired backquote and
// everything after it are dropped, and so are control bytes, which would
// move the cursor. At most `room` shown characters are kept. Returns the
// number of shown characters copied.
int fieldtext(char* dst, std::size_t size, const char* src, int room, bool codes);
