// Notices for the sysop: what the door writes on standard output during a
// call (a data file created, a write that failed). They must never reach the
// caller's screen, so standard output is taken over for the call. Each
// notice is appended to the door's log and shown where the sysop can see it
// and the caller cannot; one that neither can take goes to the system log.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "doorkit/control.h"

namespace odk {

// Where notices are shown, besides the log.
enum class NoticeRoute {
  Hold,    // the terminal is the sysop's own: shown there once the call is over
  Stderr,  // standard error, which is not the caller's line: a line each
  None,    // nowhere the sysop looks (standard error is the caller's line)
};

// A call logs this many notices one by one, then only counts them: one
// line at the end says how many more there were.
constexpr int kMaxLoggedNotices = 32;
// The longest line append_log writes, with its line end; a longer one is
// cut, never in the middle of an escape or a character.
constexpr std::size_t kMaxLogLine = 1024;

// Points standard output at a pipe the kit reads. Returns the descriptor of
// the real standard output, kept for the line or the console (-1: none).
int capture_notices();

// Where the notices of this call are shown (and each is logged through
// od_control.od_log_notice, when the door gives one).
void route_notices(NoticeRoute route);

// One notice, now (after what standard output holds before it): as a line
// the door wrote there; with no notices taken over, on standard error.
void post_notice(const std::string& line);

// Forgets the notices' state (the tests' calls, with reset_kit).
void reset_notices();

// Sends on what the door has written since the last look.
void collect_notices();

// Gives standard output back (its descriptor from capture_notices) and shows
// the notices that were held.
void release_notices(int stdout_fd);

// Appends one line to the log file `path` (see hold_log): the local date and time with its
// UTC offset, then `fields`, each after a tab, as the sysop reads the door's
// text (sysoptext.h: UTF-8 or CP437 by the locale, and escaped so that a
// line is always one event and no byte of it acts on a terminal). At most
// kMaxLogLine bytes. The file is opened for each line, so a log rotated away
// is created again; it is never followed through a symlink. False when it
// cannot be written.
bool append_log(const std::string& path, const std::vector<std::string>& fields);

// From hold_log(true, path) on, the lines for `path` are held back, and
// hold_log(false) appends them all in one write (false when it fails),
// flushed to disk unless `flush` is false.
bool hold_log(bool on, const std::string& path, bool flush = true);

// Flushes the log `path` to disk: what was appended without a flush is
// kept from then on. True when there is no log.
bool flush_log(const std::string& path);

// True when descriptor `fd` is the same file or terminal as `a` or `b`.
bool same_file(int fd, int a, int b);

}  // namespace odk

// The door's operations this file gives (gathered by doorkit/doorkit.h).

// Appends one line to the log od_control.od_logfile_name: the local date
// and time with its UTC offset, then `fields`, separated by tabs, each
// escaped so that the line is always one line (backslash, tab, CR and LF as
// \\ \t \r \n, other control bytes as \xHH). False when it cannot be
// written.
bool od_log_write(std::initializer_list<const char*> fields);

// With `on` TRUE, the lines od_log_write writes are held back; with FALSE
// they are appended all at once, in one write, and flushed to disk.
// Returns FALSE, errno set, when that write fails (none of them is left
// half written where the disk allows taking it back).
int od_log_hold(int on);

// Appends the lines held back, as od_log_hold(FALSE) does, flushed to disk
// only when `flush` is TRUE; od_log_flush flushes the log later (TRUE when
// there is none). Both return FALSE, errno set, when they fail.
int od_log_release(int flush);
int od_log_flush();

// A log field as od_log_write wrote it, back as the door's text: into `dst`
// of `size` bytes (at most size - 1 kept).
void od_log_field(char* dst, std::size_t size, const char* field);

// The door's text as the sysop's terminal shows it: UTF-8 where the
// locale's charset is UTF-8, else CP437 with the bytes a terminal takes for
// controls escaped; control bytes as \xHH in either. Into `dst` of `size`
// bytes, never cutting a character or an escape; returns the columns it
// takes on the terminal.
std::size_t od_sysop_text(char* dst, std::size_t size, const char* text);

// One line for the sysop (a data file that could not be written, a setting
// passed over): during a call, or a command's notices, a notice (logged
// through od_log_notice, shown where the sysop looks and never on the
// caller's line); otherwise a line on standard error.
void od_sysop_notice(const char* text);

// For the door's own commands, run with no call: what the door writes on
// standard output from here on is a notice, shown on standard error as a
// line of its own and appended to the log. Returns a descriptor of the real
// standard output, for the command's own output (-1: none).
int od_notices_begin();
// Shows and logs what is left of the notices and gives standard output
// back (the descriptor od_notices_begin returned, which this closes).
void od_notices_end(int stdout_fd);
