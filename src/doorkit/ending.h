// The end of a call, and of a start that failed: one teardown puts back
// what the kit took (the line's descriptors, the terminal, standard output)
// before the process exits.
#pragma once

#include <string>

#include "doorkit/control.h"

namespace odk {

// The one way a call ends: the last bytes get a short grace to leave, the
// terminal and the line are restored, and the process exits with `code`,
// hanging up first when asked. Nothing more is sent when the carrier is lost.
[[noreturn]] void end_call(int code, bool hang_up = false);

// A start-up failure: one line on standard error, exit code 10.
[[noreturn]] void fail_start(const std::string& why);

// The program's name, for the kit's own messages.
std::string program_name();

}  // namespace odk

// The door's operations this file gives (gathered by doorkit/doorkit.h).

// Ends the call and the process with exit code `errorlevel`. With `term_call`
// FALSE the caller stays connected and the BBS takes over.
[[noreturn]] void od_exit(int errorlevel, int term_call);
