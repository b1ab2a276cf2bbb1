// The sysop's side of a call: the keys of the sysop's keyboard and the
// status line of the sysop's console.
#pragma once

#include <string>

#include "doorkit/keys.h"

namespace odk {

// The console's status line: the caller, the node, the time left, the
// terminal, and the sysop keys as far as the line has room.
std::string status_line();

// The sysop's console brought up to date with the caller's screen.
void update_console();

// A key from the sysop's keyboard: true when it was a sysop key, which has
// then done what it does (asked for the end of the call, changed the time).
bool sysop_key(const Key& key, long now);

}  // namespace odk
