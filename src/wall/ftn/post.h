// The posts of the entries the spool holds (spool.h) into the shared
// wall's message base, each once.
#pragma once

struct spooled;

// Whether `e` may be posted as this system's: its MSGID one this system
// handed out (serial.h), its colour one the door writes, and no banned word
// in its message or its writer's name. An entry that another user of the
// wall's group wrote ahead is held to the same as an add. `last` is the
// last serial this system handed out (serial.h).
bool postable(const spooled& e, unsigned long last);

// Posts the entries waiting, oldest first, as far as the base takes them;
// the rest wait for the next add, import or -sync. One process posts at a
// time (another's posts take ours too). A JAM base's lock and the tosser's
// busy file are waited for (bounded) only with `wait` (-sync): a call never
// waits for them. A signal (-sync) stops the posts between two of them. The
// caller holds no lock.
void echoflush(bool wait = false);
