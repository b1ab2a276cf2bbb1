// The kit's inner state and the one place that ends a call. Behind
// doorkit.h: the door never includes this.
#pragma once

#include <termios.h>

#include <csignal>
#include <memory>
#include <string>

#include "dropfile.h"
#include "keys.h"
#include "line.h"
#include "options.h"
#include "render.h"
#include "screen.h"

namespace odk {

enum ExitCode {
  kExitNormal = 0,        // the caller left through the door
  kExitCarrierLost = 1,   // end of input, hang-up, reset connection
  kExitSysop = 2,         // ended by the sysop (a sysop key, or SIGTERM)
  kExitTimeUp = 3,        // the caller's time ran out
  kExitInactive = 4,      // no key for the inactivity time
  kExitStartFailed = 10,  // command line, drop file or line unusable
};

// Everything the kit knows about the call in progress.
struct Kit {
  Options options;              // from od_parse_cmd_line
  bool started = false;         // od_init has run
  bool ending = false;          // end_call is under way: failed writes are ignored
  CallMode mode = CallMode::None;  // how the caller is connected, once decided

  Screen screen;                // the caller's screen, as the door drew it
  Renderer caller;              // what the caller's terminal shows (ANSI calls)
  bool ansi = true;             // false: plain text, no escape sequence at all
  std::string plain;            // plain-text bytes not yet sent
  std::unique_ptr<Line> line;   // the caller's line
  bool line_gone = false;       // the line ended: keys already read are still taken
  KeyDecoder keys;              // bytes from the caller (and sysop) -> keys

  // The clock, in now_ms() milliseconds.
  long deadline = -1;           // when the caller's time runs out, -1: no limit
  long last_key = 0;            // when the last key came
  long inactivity = 0;          // allowed time without a key, 0: no limit
  int time_warned = 0;          // the last "minutes left" warning given (5, 1), 0: none
  bool idle_warned = false;     // the inactivity warning is out
  bool notice_shown = false;    // a kit notice is on the caller's row 24
  SavedRect notice_under;       // what the notice covers

  // The sysop's console: a terminal mirroring a remote caller's screen.
  bool console = false;         // there is one
  Renderer console_view;        // what the console terminal shows
  KeyDecoder console_keys;      // the sysop's keyboard
  std::string console_status;   // the status line as last drawn

  int tty_fd = -1;              // standard input, when put into raw mode
  termios saved_tty{};          // its settings before, restored at the end
  int console_fd = -1;          // the real standard output, where the door's line or console is
  int notices_pipe = -1;        // read end of the pipe that holds notices, or -1
  std::string held_notices;     // notices shown on the terminal after the call
};

Kit& kit();

// Starts a call on two descriptors without touching the terminal settings:
// for tests that hold the other end of a socket pair or a pseudo-terminal.
void start_on_fds(int in_fd, int out_fd, bool ansi, Charset charset);

// Puts the kit back as it was before any call (test fixtures).
void reset_kit();

// Sends what the caller's screen (and the sysop's console) lacks.
void flush();

// Waits for the next key; may end the call.
Key wait_key();

// Model output: plain bytes (no colour codes), a colour change.
void put_bytes(const char* bytes, std::size_t n);
void set_colour(Attr attr);

// A line of the kit's own on the caller's row 24 (a warning), until the
// next key puts back what it covered.
void show_notice(const std::string& text);

// The one way a call ends: restores the terminal and exits with `code`,
// hanging up first when asked. Nothing more is sent when the carrier is lost.
[[noreturn]] void end_call(int code, bool hang_up = false);

// A start-up failure: one line on standard error, exit code 10.
[[noreturn]] void fail_start(const std::string& why);

// Milliseconds on a clock that only moves forward.
long now_ms();

// Start-up pieces, used by od_init.
namespace startup {
void install_signals();
// Puts standard input into raw mode when it is a terminal (restored at the end).
void raw_mode();
// Takes standard output from the door: the real one becomes kit().console_fd.
// With `hold`, notices the door writes there wait until the call is over;
// else they go to standard error.
void take_standard_output(bool hold);
}  // namespace startup

}  // namespace odk
