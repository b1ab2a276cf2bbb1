/*
 * Applies each output operation to the grid, the cursor and the current attribute, and passes it
 * on to a watcher if one is set. put() and restore() tell the watcher before the model changes,
 * the others after. The cursor stays inside the grid throughout, which lets put() and clear_eol()
 * index without checks.
 */
#include "doorkit/screen.h"

#include <algorithm>

namespace odk {

bool looks_same(Cell a, Cell b) {
  if (a.ch != b.ch) return false;
  if ((a.attr & 0x70) != (b.attr & 0x70)) return false;
  if (a.ch == ' ' || a.ch == 0) return true;
  return a.attr == b.attr;
}

void Screen::set_attr(Attr a) {
  attr_ = a;
  if (watcher_) watcher_->attr(a);
}

void Screen::line_feed() {
  if (row_ < kRows - 1) {
    ++row_;
    return;
  }
  // Rows move up from the top, so each is read before it is overwritten. The column stays as it
  // was.
  for (int r = 0; r < kRows - 1; ++r) {
    std::copy(cells_[r + 1], cells_[r + 1] + kCols, cells_[r]);
  }
  std::fill(cells_[kRows - 1], cells_[kRows - 1] + kCols, Cell{});
}

void Screen::put(std::uint8_t byte) {
  if (watcher_) watcher_->put(byte);
  switch (byte) {
    case '\n': line_feed(); return;
    case '\r': col_ = 0; return;
    case '\b':
      if (col_ > 0) --col_;
      return;
    // From column 5 a tab goes to 8; from 75 it would reach 80 and is held at 79.
    case '\t': col_ = std::min(kCols - 1, (col_ / 8 + 1) * 8); return;
    case '\a': return;
    default: break;
  }
  // This also means that a wrap below never scrolls: column 79 of the last row does not get there.
  if (row_ == kRows - 1 && col_ == kCols - 1) return;
  cells_[row_][col_] = Cell{byte, attr_};
  if (++col_ == kCols) {
    col_ = 0;
    line_feed();
  }
}

void Screen::clear() {
  for (auto& row : cells_) std::fill(row, row + kCols, Cell{});
  row_ = col_ = 0;
  if (watcher_) watcher_->clear();
}

void Screen::clear_eol() {
  std::fill(cells_[row_] + col_, cells_[row_] + kCols, Cell{});
  if (watcher_) watcher_->clear_eol();
}

void Screen::set_cursor(int row, int col) {
  row_ = std::clamp(row, 0, kRows - 1);
  col_ = std::clamp(col, 0, kCols - 1);
  if (watcher_) watcher_->cursor(row_, col_);
}

SavedRect Screen::save(int top, int left, int rows, int cols) const {
  // The rectangle is not clipped, so it must lie on the screen. Cells go row by row, the order
  // restore() reads them in.
  SavedRect s{top, left, rows, cols, {}};
  s.cells.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  for (int r = top; r < top + rows; ++r)
    for (int c = left; c < left + cols; ++c) s.cells.push_back(cells_[r][c]);
  return s;
}

void Screen::restore(const SavedRect& s) {
  if (watcher_) watcher_->restore(s);
  std::size_t i = 0;
  for (int r = s.top; r < s.top + s.rows; ++r)
    for (int c = s.left; c < s.left + s.cols; ++c) cells_[r][c] = s.cells[i++];
}

void Screen::copy(const Screen& other) {
  for (int r = 0; r < kRows; ++r) std::copy(other.cells_[r], other.cells_[r] + kCols, cells_[r]);
  row_ = other.row_;
  col_ = other.col_;
  attr_ = other.attr_;
}

}  // namespace odk
