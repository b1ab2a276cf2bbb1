// The call in progress and the kit's one loop. Behind doorkit.h: the door
// never includes this.
//
// The way a byte travels: the line brings bytes, the key decoder turns them
// into keys, the od_ operations take keys and change the screen model, and
// whenever the line can take bytes the renderer encodes the difference
// between what the caller's terminal was sent and the model and queues it
// on the line. Every wait of the door (a key, a pop-up, the line input, the
// end of a call) goes through the one loop, step(), which waits on the line
// both ways, the sysop's console, signals and the clock, and applies the
// call's rules while it waits.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "doorkit/console.h"
#include "doorkit/dropfile.h"
#include "doorkit/keys.h"
#include "doorkit/line.h"
#include "doorkit/options.h"
#include "doorkit/probe.h"
#include "doorkit/render.h"
#include "doorkit/rules.h"
#include "doorkit/screen.h"

namespace odk {

// Everything the kit knows about the call in progress.
struct Kit {
  Options options;                 // from od_parse_cmd_line
  bool started = false;            // od_init has run
  bool ending = false;             // end_call is under way
  CallMode mode = CallMode::None;  // how the caller is connected, once decided

  // The caller: the line, the keys it brings, and what its terminal shows.
  std::unique_ptr<Line> line;
  bool line_gone = false;  // the line ended: keys already read are still taken
  KeyDecoder keys;
  Screen screen;         // the caller's screen, as the door drew it
  Renderer caller;       // what the caller's terminal was sent (ANSI calls)
  bool ansi = true;      // false: plain text, no escape sequence at all
  std::string plain;     // plain-text output not yet queued on the line
  bool probing = false;  // the terminal is being asked what it is: no screen goes out yet
  TermSummary terminal;  // what the caller's terminal was found to be

  Rules rules;                // the clock
  bool notice_shown = false;  // a kit notice is on the caller's row 24
  SavedRect notice_under;     // what the notice covers

  Console console;  // the sysop's console, when there is one

  // Drawing off the caller's screen (od_draw_begin): the screen drawn, kept
  // for od_drawn, and the last form made of it.
  bool drawing = false;
  Screen drawn;
  std::string drawn_form;

  int end_code = -1;         // the call must end with this exit code (-1: it goes on)
  bool end_hang_up = false;  // and hang up first

  int console_lock = -1;  // the lock on the sysop's terminal, while the console has it
  int tty_fd = -1;        // standard input, when put into raw mode
  termios saved_tty{};    // its settings before, restored at the end
  int stdout_fd = -1;     // the real standard output, while notices are captured
};

Kit& kit();

// Starts a call on two descriptors without touching the terminal settings:
// for tests that hold the other end of a socket pair or a pseudo-terminal.
void start_on_fds(int in_fd, int out_fd, bool ansi, Charset charset);

// Puts the kit back as it was before any call (test fixtures).
void reset_kit();

// One pass of the loop: waits at most `wait_ms` (0: only looks) for
// anything the call depends on, reads what has come, sends what the line
// can take and applies the call's rules. It never ends the call itself:
// when the call must end (a signal, the carrier, the clock, the sysop) it
// notes why, and the waits for the caller act on it.
void step(long wait_ms);

// Notes that the call must end with `code` (the first reason noted is the
// one that counts).
void request_end(int code, bool hang_up = false);
// Ends the call when it must: the waits for the caller call this.
void end_if_requested();

// Sends what the line takes now of what the caller's screen (and the
// sysop's console) lacks, without waiting.
void flush();

// Waits for the next key; ends the call when it must.
Key wait_key();

// Model output: plain bytes (no colour codes), a colour change.
void put_bytes(const char* bytes, std::size_t n);
void set_colour(Attr attr);

// A line of the kit's own on the caller's row 24 (a warning), until the
// next key puts back what it covered.
void show_notice(const std::string& text);

// The one way a call ends: the last bytes get a short grace to leave, the
// terminal and the line are restored, and the process exits with `code`,
// hanging up first when asked. Nothing more is sent when the carrier is lost.
[[noreturn]] void end_call(int code, bool hang_up = false);

// A start-up failure: one line on standard error, exit code 10.
[[noreturn]] void fail_start(const std::string& why);

// Queues what the caller's terminal lacks, once what it was sent before has
// gone: the renderer encodes the difference from what it was sent.
void encode();

// Puts the sysop's terminal back as it was before raw mode.
void restore_terminal();

// The program's name, for the kit's own messages.
std::string program_name();

// The sysop's console: its status line, and the console brought up to date
// with the caller's screen.
std::string status_line();
void update_console();

// A key from the sysop's keyboard: true when it was a sysop key, which has
// then done what it does (ended the call, changed the time).
bool sysop_key(const Key& key, long now);

// Puts back what the kit notice on row 24 covered.
void clear_notice();

// Milliseconds on a clock that only moves forward.
long now_ms();

// Start-up pieces, used by od_init.
namespace startup {
void install_signals();
// Asks a remote ANSI caller's terminal what it is (one batch of queries,
// a bounded wait for the last answer): the charset and REP the call is to
// use. Keys typed meanwhile stay typed.
TermSummary probe_terminal(long bps);
// Puts standard input into raw mode when it is a terminal (restored at the end).
void raw_mode();
}  // namespace startup

}  // namespace odk
