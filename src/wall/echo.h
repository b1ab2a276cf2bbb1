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

// Reads kvxwall.ini once a run. False when there is none (the wall is this
// BBS's alone), or when it is bad: then one console line says why.
bool echoon();

// The entry just added as an echomail message; the caller holds the wall's
// lock. A base that cannot be written says so on the console.
void echoexport(const char* color, const char* msg, const char* name);

// The area's new messages, in the order they arrived, each as the newest
// entry of the wall: under the wall's lock, never twice, never this
// system's own, never one the banned-word rule refuses. Returns how many.
int echoimport();
