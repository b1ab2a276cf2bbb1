// The start of a call: the command line, the drop file, which line the
// caller is on, the signals, raw mode and the question to the caller's
// terminal (od_parse_cmd_line and od_init, in doorkit.h).
#pragma once

#include "doorkit/control.h"
#include "doorkit/render.h"

namespace odk {

// Starts a call on two descriptors without touching the terminal settings:
// for tests and benchmarks that hold the other end of a socket pair or a
// pseudo-terminal.
void start_on_fds(int in_fd, int out_fd, bool ansi, Charset charset);

}  // namespace odk

// The door's operations this file gives (gathered by doorkit/doorkit.h).

// Takes the kit's settings from the command line. Prints the options and
// exits for -help; prints one line and exits with the start-up exit code for
// a command line it cannot use.
void od_parse_cmd_line(int argc, char* argv[]);

// Starts the call: the caller is connected and od_control's caller fields
// are filled when it returns.
void od_init();

// Cuts the next blocking system call short: after `ms` milliseconds it
// returns with EINTR (0: the timer is stopped). The kit's one timer, for a
// wait the door must bound, such as a slice of a wait for a file lock; the
// kit owns the signals, this one too.
void od_interrupt_after(long ms);

// For the door's own commands, run with no call: SIGINT, SIGTERM and
// SIGHUP end the command as they end a call rather than the process at
// once. From the first of them od_pause returns false, so that the command
// finishes the step it is in and lets go of what it holds; od_signal_exit
// then gives the exit code the signal asks for (as a call's: 2, or 1 for a
// hang-up), or -1 while none has come.
void od_command_signals();
