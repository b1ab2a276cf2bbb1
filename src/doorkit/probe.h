// Asking the caller's terminal what it is, once, at the start of a call.
//
// One batch of queries goes out before the first screen:
//   CR, U+00A0 in UTF-8 (two bytes), ESC[6n   the column tells the charset:
//                     a UTF-8 terminal moves one column, a byte terminal
//                     two (also when a BBS converts the door's bytes for
//                     the caller, which is then right: the door must send
//                     CP437)
//   CR, two blanks    the probe's character erased at once
//   ESC[c             device attributes: which terminal, and so whether it
//                     has REP
//   ESC[999;999H ESC[6n   the screen's size; terminals answer in order, so
//                     this answer is the last and ends the wait
// Bytes 0xA0 and up are used because an 8-bit terminal takes 0x80-0x9F as
// controls. The first screen clears what the probe moved.
#pragma once

#include <string>

#include "doorkit/keys.h"
#include "doorkit/render.h"

namespace odk {

// What a terminal is known to be from its device attributes.
struct TermIdentity {
  std::string name;                    // empty when the answer is not one we know
  Repeat repeat_utf8 = Repeat::None;   // what it repeats with REP on a UTF-8 line
  Repeat repeat_cp437 = Repeat::None;  // and on a CP437 line
};

// `da` is the answer's bytes between CSI and 'c' ("?1;2", "=67;84;...").
TermIdentity identify_terminal(const std::string& da);

// What the probe found out.
struct TermFound {
  enum class Cs { Unknown, Utf8, Cp437 };
  Cs charset = Cs::Unknown;
  bool answered = false;  // any answer came
  bool have_da = false;
  std::string da;          // the device attributes as they came, when have_da
  int rows = 0, cols = 0;  // the screen's size, 0 when it did not come
};

// The probe's bytes.
std::string probe_request();

// How long the probe waits for its last answer: 2 s, and on a line slower
// than 9600 bps (0: speed unknown) twice the time the probe and its
// answers take on it on top, at most 5 s in all.
long probe_wait_ms(long bps);

// How long the first screen waits for the answers to begin: 300 ms, time
// enough for a terminal on a fast line; on a line slower than 9600 bps, the
// time the questions and the usual answers take on it and 150 ms. Once one
// answer has come, the rest are waited for within probe_wait_ms. Answers
// that come after the first screen, within probe_wait_ms, still count:
// what they change is sent then (the screen drawn again in UTF-8, REP from
// then on). A terminal that never answers costs no more than this.
long probe_first_ms(long bps);

// The answers, fed in the order they came.
class ProbeAnswers {
 public:
  void take(const Report& r);
  bool done() const { return done_; }  // the last answer has come
  const TermFound& found() const { return found_; }

 private:
  int positions_ = 0;  // cursor position reports taken
  bool done_ = false;
  TermFound found_;
};

// How the call's charset and REP were decided, for the sysop: the log's
// call line and the console's status line.
struct TermSummary {
  Charset charset = Charset::Cp437;
  Repeat repeat = Repeat::None;
  std::string how;     // "the terminal's answer", "-utf8", "no answer", ...
  std::string name;    // the terminal, when its answer names one we know
  std::string detail;  // else what there is to say: what it answered, "not asked", ...
  int rows = 0, cols = 0;
};

// The call's terminal as the log's call line tells it, e.g.
// "UTF-8 (the terminal's answer), VTE, REP on, 80x24".
std::string describe(const TermSummary& t);
// The same for the status line, short: "UTF-8 VTE REP".
std::string describe_short(const TermSummary& t);

// What a call uses from what was found: the charset (CP437 when the
// terminal did not say) and REP.
TermSummary decide_terminal(const TermFound& f);

}  // namespace odk
