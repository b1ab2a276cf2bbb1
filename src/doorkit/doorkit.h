// The door kit, as a door sees it: the control record and the od_ operations.
//
// Output goes into the kit's model of the caller's screen; bytes reach the
// caller while the kit waits (for a key, or at the end of the call), as fast
// as the line takes them. Inside any call that waits for a key the kit may
// end the process on its own: carrier lost, the sysop's keys, time used up.
//
// What the door writes on standard output during a call is a notice for the
// sysop and never reaches the caller.
#pragma once

// Each file of the kit declares the operations it gives in its own header;
// this one gathers them for the door (the only header of the kit the other
// layers include).
#include "doorkit/control.h"
#include "doorkit/drawing.h"
#include "doorkit/ending.h"
#include "doorkit/input.h"
#include "doorkit/loop.h"
#include "doorkit/menu.h"
#include "doorkit/notices.h"
#include "doorkit/output.h"
#include "doorkit/start.h"
#include "doorkit/sysoptext.h"
