// The kit's inner state and the one place that ends a call. Behind
// doorkit.h: the door never includes this.
#pragma once

#include <termios.h>

#include <csignal>
#include <memory>
#include <string>

#include "keys.h"
#include "line.h"
#include "options.h"
#include "render.h"
#include "screen.h"

namespace odk {

enum ExitCode {
  kExitNormal = 0,       // the caller left through the door
  kExitCarrierLost = 1,  // end of input, hang-up, reset connection
  kExitSysop = 2,        // ended by the sysop (or SIGTERM)
  kExitTimeUp = 3,
  kExitInactive = 4,
  kExitStartFailed = 10,  // command line, drop file or line unusable
};

// Everything the kit knows about the call in progress.
struct Kit {
  Options options;              // from od_parse_cmd_line
  bool started = false;         // od_init has run
  Screen screen;                // the caller's screen, as the door drew it
  Renderer caller;              // what the caller's terminal shows (ANSI calls)
  bool ansi = true;             // false: plain text, no escape sequence at all
  std::string plain;            // plain-text bytes not yet sent
  std::unique_ptr<Line> line;   // the caller's line
  KeyDecoder keys;              // bytes from the caller -> keys

  int tty_fd = -1;              // the terminal put into raw mode, or -1
  termios saved_tty{};          // its settings before, restored at the end
  int console_fd = -1;          // where "standard output" notices go
  int notices_pipe = -1;        // read end of the pipe that holds them, or -1
  std::string held_notices;     // notices shown on the terminal after the call
};

Kit& kit();

// Starts a call on two descriptors without touching the terminal settings:
// for tests that hold the other end of a socket pair or a pseudo-terminal.
void start_on_fds(int in_fd, int out_fd, bool ansi, Charset charset);

// Puts the kit back as it was before any call (test fixtures).
void reset_kit();

// Sends what the caller's screen lacks.
void flush();

// Waits for the next key; may end the call.
Key wait_key();

// Model output: plain bytes (no colour codes), a colour change.
void put_bytes(const char* bytes, std::size_t n);
void set_colour(Attr attr);

// The one way a call ends: restores the terminal and exits with `code`.
// Nothing more is sent when the carrier is lost.
[[noreturn]] void end_call(int code);

// A start-up failure: one line on standard error, exit code 10.
[[noreturn]] void fail_start(const std::string& why);

// Milliseconds on a clock that only moves forward.
long now_ms();

}  // namespace odk
