// The tosser's busy file, taken for a post into a *.MSG folder: while it
// exists the tosser waits, and while the tosser's own exists the door does
// not post, so that neither overwrites a message of the other's.
#pragma once

// Takes the busy file `path` (empty: none is set, -1). Its descriptor; -1
// when none is set or it cannot be made (post as without one); -2 when the
// tosser has it (waited for up to ten seconds with `wait`, the call going
// on meanwhile).
int takebusy(const char* path, bool wait);

// Lets the busy file go: removed only while it is still the one taken.
void givebusy(int fd, const char* path);
