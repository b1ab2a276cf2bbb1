// The posts of the entries the spool holds (spool.h) into the shared
// wall's message base, each once.
#pragma once

// Posts the entries waiting, oldest first, as far as the base takes them;
// the rest wait for the next add, import or -sync. One process posts at a
// time (another's posts take ours too). A JAM base's lock and the tosser's
// busy file are waited for (bounded) only with `wait` (-sync): a call never
// waits for them. A signal (-sync) stops the posts between two of them. The
// caller holds no lock.
void echoflush(bool wait = false);
