// The start of a call: the command line, the drop file, which line the
// caller is on, the signals, raw mode and the question to the caller's
// terminal (od_parse_cmd_line and od_init, in doorkit.h).
#pragma once

#include "doorkit/render.h"

namespace odk {

// Starts a call on two descriptors without touching the terminal settings:
// for tests and benchmarks that hold the other end of a socket pair or a
// pseudo-terminal.
void start_on_fds(int in_fd, int out_fd, bool ansi, Charset charset);

}  // namespace odk
