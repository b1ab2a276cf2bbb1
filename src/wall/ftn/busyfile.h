// The tosser's busy file, taken for a post into a *.MSG folder: while it
// exists the tosser waits, and while the tosser's own exists the door does
// not post, so that neither overwrites a message of the other's.
#pragma once

// Takes the busy file `path` (empty: none is set, -1), for one post, made
// in one step with the door's mark (its process and boot). Its descriptor; -1 when none
// is set or it cannot be made (post as without one); -2 when the tosser has
// it (waited for up to ten seconds with `wait`, the call going on
// meanwhile). One the door left behind (its process gone) is taken back;
// one not the door's that has stood past ten minutes is said on the
// console each time, and waited on no longer than any other.
int takebusy(const char* path, bool wait);

// Takes back a busy file the door left behind at `path` (its process
// gone), whether or not anything waits to be posted: a tosser waiting on
// it would wait for ever.
void tidybusy(const char* path);

// Lets the busy file go: removed only while it is still the one taken.
void givebusy(int fd, const char* path);
