// Turns the screen model into the bytes that make a terminal show it.
//
// A renderer remembers what its terminal is known to show and sends only the
// difference. Every escape sequence it may send, all of the ANSI dialect BBS
// terminals speak:
//   ESC[2J ESC[H      clear the screen, then home (some terminals do not
//                     home on ESC[2J); sent only with a black background
//   ESC[K             clear to the end of the row, black background
//   ESC[r;cH ESC[rH ESC[H   cursor position (1-based)
//   ESC[nA ESC[nB ESC[nC ESC[nD   cursor up, down, forward, back
//   ESC[0;1;5;3x;4xm  attributes: reset, bold, blink, colours 30-37, 40-47
//   ESC[nb            repeat the character just written n more times (REP),
//                     only for a terminal known to implement it (set_repeat)
//   ESC[3xm           the foreground it already has: between two characters
//                     a BBS would read as a code (set_break_codes)
// plus CR and LF for moving to the start of a lower row. It never relies on
// the terminal's own line wrap or scrolling, and never writes the
// bottom-right cell.
#pragma once

#include <string>

#include "doorkit/screen.h"

namespace odk {

enum class Charset { Cp437, Utf8 };

// Which characters a terminal repeats correctly with REP. Terminals differ:
// some repeat only what they would take as one byte, some garble box
// characters, some repeat any character.
enum class Repeat {
  None,    // REP is never sent
  Ascii,   // after a character sent as one ASCII byte only
  Latin1,  // after a character below U+0100 (a byte outside 0x80-0x9F on a CP437 line)
  Any,     // after any character
};

// The bytes a terminal needs to show one CP437 cell byte.
void append_glyph(std::string& out, std::uint8_t ch, Charset charset);

class Renderer {
 public:
  explicit Renderer(Charset charset = Charset::Cp437) : charset_(charset) {}

  // The bytes that bring the terminal from what it shows to `model`, its
  // cursor to the model's cursor and its colour to the model's colour. The
  // renderer then takes it that the terminal shows the model.
  std::string update(const Screen& model);

  // The terminal's contents are no longer known (a new terminal, or someone
  // else wrote to it): the next update starts from a clear screen.
  void forget() { state_.known = false; }

  Charset charset() const { return charset_; }
  Repeat repeat() const { return repeat_; }
  // REP is one more way to write a run of one character, taken where it is
  // shorter; runs sent with it stop short of the last column, where
  // terminals differ (some wrap, some stop).
  void set_repeat(Repeat r) { repeat_ = r; }
  // Bytes that a BBS's screen-file reader would take for one of its codes
  // (`@NAME@`, `|07`, `%UN`, `~#`...) are kept apart by an attribute change
  // that changes nothing, so the file shows the same cells and runs no
  // code. For files a BBS shows, not for a caller's own terminal.
  void set_break_codes(bool on) { break_codes_ = on; }
  void set_charset(Charset c) {
    charset_ = c;
    forget();
  }

  struct Terminal {
    Cell cells[kRows][kCols];
    bool known = false;         // cells hold what the terminal shows
    int row = 0, col = 0;       // its cursor, valid when cursor_known
    bool cursor_known = false;  // false also right after writing column 80
    Attr attr = kDefaultAttr;   // its current attribute, valid when attr_known
    bool attr_known = false;
  };

 private:
  Charset charset_;
  Repeat repeat_ = Repeat::None;
  bool break_codes_ = false;
  Terminal state_;
};

}  // namespace odk
