// One wall across many BBSes: entries travel as FTN echomail through the
// sysop's own tosser and mailer. Off unless kvxwall.ini in the door's folder
// names an echo area:
//
//   [echo]
//   kind = msg                       ; msg (a *.MSG folder) or jam (a JAM base)
//   base = /srv/ftn/msg/kvxwall      ; the folder, or the JAM base without extension
//   address = 2:999/1                ; this system's FTN address
//   bbs = The Leaky Capacitor        ; its name, for the origin line
//   area = KVXWALL                   ; the echo's tag
//
// Every entry a caller adds is also posted to the area; new messages of the
// area become the wall's newest entries at the start of each call and by
// -sync. The state of the import (the last message taken, the MSGIDs seen,
// the MSGID serial) is kept in kvxwall.ftn beside the wall.
#pragma once

#include "wall/wallfile.h"

// Whether kvxwall.ini names a usable echo area (see settings.h). False
// when it names none (the wall is this BBS's alone), or a bad one: then
// one console line says why.
bool echoon();

// Every entry added here is posted to the area, in two steps, so that an
// add never waits for the base with the wall's lock held:
//
// echoqueue keeps the entry just added (with its MSGID) in kvxwall.ftn as
// waiting to be posted; the caller holds the wall's lock. True when it is
// kept (or there is no shared wall); false, with a console line, when the
// state cannot be written. echounqueue takes back the entry just queued,
// for an add whose wall could not be written.
bool echoqueue(const char* color, const char* msg, const char* name);
void echounqueue();

// Posts the entries waiting, oldest first, as far as the base takes them;
// the rest wait for the next add, import or -sync. A JAM base's lock is
// waited for (bounded) only with `wait` (-sync): a call never waits for it.
// The caller holds no lock. A base that cannot be written says so on the
// console.
void echoflush(bool wait = false);

// The area's new messages, in the order they arrived, each as the newest
// entry of the wall: under the wall's lock, never twice, never this
// system's own, never one the banned-word rule refuses; then the entries
// waiting are posted (see echoflush for `wait`). Returns how many came in.
// `changed` is called when an import has changed the wall (see wallhook).
int echoimport(bool wait = false, wallhook changed = nullptr);
