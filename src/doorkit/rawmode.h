// The terminal on standard input in raw mode for the call, and put back
// as it was at its end.
#pragma once

namespace odk {

// Puts standard input into raw mode when it is a terminal. Keys typed
// before (a BBS that passes them on at once) stay in its input queue.
void raw_mode();

// Puts the terminal back as it was before raw_mode.
void restore_terminal();

}  // namespace odk
