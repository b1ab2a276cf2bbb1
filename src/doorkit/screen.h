// The model of the caller's screen: 80 x 25 cells of a CP437 byte and a PC
// attribute, the cursor and the current attribute. Every output operation
// changes only this model; renderers turn it into bytes for a terminal.
#pragma once

#include <cstdint>
#include <vector>

#include "doorkit/colour.h"

namespace odk {

constexpr int kRows = 25;
constexpr int kCols = 80;

struct Cell {
  std::uint8_t ch = ' ';
  Attr attr = kDefaultAttr;
};

// True when two cells look the same on a terminal: same character and
// background, and for anything but a blank the same foreground, intensity
// and blink.
bool looks_same(Cell a, Cell b);

// A saved rectangle of cells, for pop-ups that put back what they covered.
struct SavedRect {
  int top = 0, left = 0, rows = 0, cols = 0;
  std::vector<Cell> cells;
};

// Counts what a plain streaming encoder would send for the operations a
// screen sees: every byte as it is written, a full SGR sequence for every
// colour change asked for, ESC[2J ESC[H for a clear, ESC[K for a clear to
// the end of the line, a cursor position for every move, and every cell of a
// restored rectangle drawn again. For the benchmark report.
struct StreamMeter {
  std::size_t bytes = 0;
};

class Screen {
 public:
  Screen() { clear(); }

  // Writes one byte at the cursor. LF moves down (scrolling the model at the
  // bottom), CR to column 1, BS one column left, TAB to the next multiple of
  // eight; any other byte is stored and the cursor advances, wrapping after
  // column 80. The bottom-right cell is never written: some terminals scroll
  // when it is, so the model keeps it blank, drops the byte and leaves the
  // cursor there.
  void put(std::uint8_t byte);
  void put(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(static_cast<std::uint8_t>(bytes[i]));
  }

  void clear();                       // all blank, cursor home; the attribute stays
  void clear_eol();                   // blank from the cursor to the end of its row
  void set_cursor(int row, int col);  // 0-based, clamped to the screen

  SavedRect save(int top, int left, int rows, int cols) const;
  void restore(const SavedRect& saved);

  const Cell& at(int row, int col) const { return cells_[row][col]; }
  int row() const { return row_; }
  int col() const { return col_; }
  Attr attr() const { return attr_; }
  void set_attr(Attr a);

  StreamMeter* meter = nullptr;  // when set, counts the streaming encoder's bytes

 private:
  void line_feed();

  Cell cells_[kRows][kCols];
  int row_ = 0;  // cursor row, 0 to 24
  int col_ = 0;  // cursor column, 0 to 79
  Attr attr_ = kDefaultAttr;
};

}  // namespace odk
