// Root in the door's folder: a sysop who runs a command there from a root
// shell (or a BBS that runs its doors as root) acts as the wall's owner, so
// that every file the run makes is the owner's and the door's own user can
// go on using all of them.
#pragma once

// When the door runs as root and the wall (or, before there is one, its
// folder) belongs to another user, becomes that user: its groups, its
// group and its user id, for good. True when there is nothing to do or it
// is done; false, with `why` set, when it cannot be (the run must then
// stop rather than leave files of root's behind).
bool actaswallowner(const char** why);
