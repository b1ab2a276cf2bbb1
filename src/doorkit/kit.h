// The call in progress: one record of everything the kit knows about it.
// Behind doorkit.h: the door never includes this.
//
// The way a byte travels: the line brings bytes, the key decoder turns them
// into keys, the od_ operations take keys and change the screen model, and
// whenever the line can take bytes the renderer encodes the difference
// between what the caller's terminal was sent and the model and queues it
// on the line (output.h). Every wait of the door goes through the one loop
// (loop.h); the call starts in start.cpp and ends in ending.cpp.
#pragma once

#include <termios.h>

#include <csignal>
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
  bool starting = false;           // od_init is under way: a refusal may not know the caller's line yet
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
  // Answers that had not all come when the first screen went out: taken
  // until `late_until`, and what they change is sent then.
  bool late = false;
  long late_until = 0;
  ProbeAnswers late_answers;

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
  // Notes that the call must end with `code` (the first reason noted is
  // the one that counts); the waits for the caller act on it.
  void request_end(int code, bool hang_up = false) {
    if (end_code >= 0) return;
    end_code = code;
    end_hang_up = hang_up;
  }

  int console_lock = -1;  // the lock on the sysop's terminal, while the console has it
  int tty_fd = -1;        // standard input, when put into raw mode
  termios saved_tty{};    // its settings before, restored at the end
  int stdout_fd = -1;     // the real standard output, while notices are captured
};

Kit& kit();

// Puts the kit back as it was before any call (test fixtures).
void reset_kit();

// What the signal handler (start.cpp) leaves for the loop: the last signal,
// and a pipe whose write end it writes a byte to, so that a signal that
// comes just before the loop waits still wakes it.
extern volatile std::sig_atomic_t g_signal;
extern int g_wake[2];

}  // namespace odk
