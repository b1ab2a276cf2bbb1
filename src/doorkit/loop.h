// The kit's one loop. Every wait of the door (a key, a pop-up, the line
// input, a pause, the end of a call) goes through step(), which waits on
// the line both ways, the sysop's console, signals and the clock, and
// applies the call's rules while it waits.
#pragma once

#include "doorkit/control.h"
#include "doorkit/keys.h"

namespace odk {

// One pass of the loop: waits at most `wait_ms` (0: only looks) for
// anything the call depends on, reads what has come, sends what the line
// can take and applies the call's rules. It never ends the call itself:
// when the call must end (a signal, the carrier, the clock, the sysop) it
// notes why (Kit::request_end), and the waits for the caller act on it.
void step(long wait_ms);

// Ends the call when it must: the waits for the caller call this.
void end_if_requested();

// Sends what the line takes now of what the caller's screen (and the
// sysop's console) lacks, without waiting.
void flush();

// Waits for the next key; ends the call when it must.
Key wait_key();

}  // namespace odk

// The door's operations this file gives (gathered by doorkit/doorkit.h).

// Waits `ms` milliseconds while the call goes on: keys that come are kept
// for later, output still reaches the caller, and the kit may end the call
// (its rules hold while it waits). Outside a call, a plain pause.
void od_sleep(unsigned long ms);

// The same wait for work of the door's own that must not be cut halfway (a
// lock, a message base): it never ends the call, but returns false as soon
// as the call must end (a signal, the carrier, the time, the sysop), so the
// door can unwind, let go of what it holds and say what happened; the next
// wait for the caller then ends the call. With `ms` 0 it only looks.
bool od_pause(unsigned long ms);

// The exit code the first signal to a command asks for (see
// od_command_signals), or -1 while none has come.
int od_signal_exit();
