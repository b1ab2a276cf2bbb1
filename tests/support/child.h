// Runs test code in a child process, as one run of the door: the door's
// settings and state are read once a run, and the child's standard output and error
// is what the door's console would show.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// Starts `body` in a child process and returns its pid at once; the child
// exits with what `body` returns.
pid_t start_child(const std::function<int()>& body);

// Runs `body` in a child process (as the user `uid`, when given) and waits
// for it: its exit code, -1 when it was killed. What it wrote on standard
// output and standard error goes to `out`, when given.
int in_child(const std::function<int()>& body, std::string* out = nullptr, uid_t uid = static_cast<uid_t>(-1));
