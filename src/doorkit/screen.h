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
static_assert(sizeof(Cell) == 2, "rows of cells are compared as bytes");

// True when two cells look the same on a terminal: same character and
// background, and for anything but a blank the same foreground, intensity
// and blink.
bool looks_same(Cell a, Cell b);

// A saved rectangle of cells, for pop-ups that put back what they covered.
struct SavedRect {
  int top = 0, left = 0, rows = 0, cols = 0;
  std::vector<Cell> cells;
};

// Something that is told of each operation on a screen as it happens (the
// benchmark's streaming encoder, which counts what a door that sends every
// operation at once would send). The screen only tells it.
class ScreenWatcher {
 public:
  virtual ~ScreenWatcher() = default;
  virtual void put(std::uint8_t byte) = 0;
  virtual void attr(Attr a) = 0;
  virtual void clear() = 0;
  virtual void clear_eol() = 0;
  virtual void cursor(int row, int col) = 0;
  virtual void restore(const SavedRect& saved) = 0;
};

class Screen {
 public:
  Screen() { clear(); }
  // A copy is a screen of its own: the watcher stays with the original.
  Screen(const Screen& other) { copy(other); }
  Screen& operator=(const Screen& other) {
    if (this != &other) copy(other);
    return *this;
  }

  // Tells `watcher` (null: nobody) of every operation from now on.
  void watch(ScreenWatcher* watcher) { watcher_ = watcher; }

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
  const Cell* row_cells(int row) const { return cells_[row]; }
  int row() const { return row_; }
  int col() const { return col_; }
  Attr attr() const { return attr_; }
  void set_attr(Attr a);

 private:
  void line_feed();
  void copy(const Screen& other);

  Cell cells_[kRows][kCols];
  int row_ = 0;  // cursor row, 0 to 24
  int col_ = 0;  // cursor column, 0 to 79
  Attr attr_ = kDefaultAttr;
  ScreenWatcher* watcher_ = nullptr;
};

}  // namespace odk
