// The call's rules on the clock: the caller's time limit, inactivity, and a
// line that takes nothing while output waits. Plain state and a check given
// the time, so tests never sleep.
#pragma once

#include "doorkit/control.h"

namespace odk {

constexpr long kMinute = 60 * 1000;

// Milliseconds on a clock that only moves forward.
long now_ms();

// What the clock says the kit must do now.
struct Verdict {
  int end_code = -1;             // end the call with this exit code; -1: go on
  const char* notice = nullptr;  // a line to show the caller first (a warning, or why the call ends)
};

struct Rules {
  long deadline = -1;        // when the caller's time runs out (ms), -1: no limit
  long last_key = 0;         // when the last key came (ms)
  long inactivity = 0;       // allowed time without a key (ms), 0: no limit
  long stalled_since = -1;   // since when output waits and the line has taken nothing, -1: it is not waiting
  int time_warned = 0;       // the last "minutes left" warning given (5, 1), 0: none
  bool idle_warned = false;  // the inactivity warning is out

  // The longest a line may take nothing while output waits before the
  // carrier counts as lost: a minute, and never longer than the inactivity
  // time.
  static constexpr long kStallLimit = kMinute;
  long stall_limit() const { return inactivity > 0 && inactivity < kStallLimit ? inactivity : kStallLimit; }

  void key(long now) {
    last_key = now;
    idle_warned = false;
  }
  // The sysop gives the caller `delta` more time (less, when negative), never
  // less than none; a call without a limit stays without one.
  void more_time(long delta, long now) {
    if (deadline >= 0) deadline = deadline + delta > now ? deadline + delta : now;
  }
  // Output waits, and `wrote` bytes left just now (-1: nothing waits any more).
  void output(long now, long wrote);

  // Applies the rules at `now`: a warning to show, the end of the call, or
  // nothing. Warnings are given once.
  Verdict check(long now);

  // Milliseconds until check() may say something new, at most `longest`.
  long wait_hint(long now, long longest) const;
};

}  // namespace odk
