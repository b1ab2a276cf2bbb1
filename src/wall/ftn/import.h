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
// -sync. Where the import stands is kept in kvxwall.ftn (ftnstate.h), the
// MSGIDs taken in kvxwall.ids (seenids.h), the entries waiting to be posted
// in the spool (spool.h).
#pragma once

#include "wall/wallfile.h"

// Whether kvxwall.ini names a usable echo area (see settings.h). False
// when it names none (the wall is this BBS's alone), or a bad one: then
// one console line says why.
bool echoon();

// The area's new messages, in the order they arrived, each as the newest
// entry of the wall: under the wall's lock, never twice, never this
// system's own, never one the banned-word rule refuses; then the entries
// waiting are posted (see echoflush for `wait`). Each batch of the import
// is one step (see journal.h). Returns how many came in.
// `changed` is called when an import has changed the wall (see wallhook).
int echoimport(bool wait = false, wallhook changed = nullptr);
