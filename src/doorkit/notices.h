// Notices for the sysop: what the door writes on standard output during a
// call (a data file created, a write that failed). They must never reach the
// caller's screen, so standard output is taken over for the call and each
// notice goes where the sysop can see it and the caller cannot.
#pragma once

#include <string>
#include <vector>

namespace odk {

enum class NoticeRoute {
  Hold,    // the terminal is the sysop's own: shown there once the call is over
  Stderr,  // standard error, which is not the caller's line
  Log,     // appended, with the date and time, to the door's log file
};

// Points standard output at a pipe the kit reads. Returns the descriptor of
// the real standard output, kept for the line or the console (-1: none).
int capture_notices();

// Where the notices of this call go; `log` is the log file's name.
void route_notices(NoticeRoute route, const std::string& log);
// Whose call it is, for the notices' log lines: the node and the caller.
void set_notice_caller(const std::string& node, const std::string& caller);

// Sends on what the door has written since the last look.
void collect_notices();

// Gives standard output back (its descriptor from capture_notices) and shows
// the notices that were held.
void release_notices(int stdout_fd);

// Appends one line to the log file `path`: the local date and time with its
// UTC offset, then `fields`, each after a tab and escaped so that a line is
// always one event (backslash, tab, CR and LF as \\ \t \r \n, other
// control bytes as \xHH). The file is opened for each line, so a log
// rotated away is created again; it is never followed through a symlink.
// False when it cannot be written.
bool append_log(const std::string& path, const std::vector<std::string>& fields);

// True when descriptor `fd` is the same file or terminal as `a` or `b`.
bool same_file(int fd, int a, int b);

}  // namespace odk
