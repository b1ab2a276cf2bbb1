#include "doorkit/screen.h"

#include <algorithm>
#include <string>

namespace odk {

bool looks_same(Cell a, Cell b) {
  if (a.ch != b.ch) return false;
  if ((a.attr & 0x70) != (b.attr & 0x70)) return false;
  if (a.ch == ' ' || a.ch == 0) return true;
  return a.attr == b.attr;
}

namespace {

std::size_t sgr_cost(Attr a) {
  // ESC[0;1;5;3x;4xm: reset, intensity and blink when set, both colours.
  return 4 + ((a & 0x08) ? 2 : 0) + ((a & 0x80) ? 2 : 0) + 3 + 3 + 1;
}

std::size_t cup_cost(int row, int col) { return 4 + std::to_string(row + 1).size() + std::to_string(col + 1).size(); }

}  // namespace

void Screen::set_attr(Attr a) {
  attr_ = a;
  if (meter) meter->bytes += sgr_cost(a);
}

void Screen::line_feed() {
  if (row_ < kRows - 1) {
    ++row_;
    return;
  }
  for (int r = 0; r < kRows - 1; ++r) {
    std::copy(cells_[r + 1], cells_[r + 1] + kCols, cells_[r]);
  }
  std::fill(cells_[kRows - 1], cells_[kRows - 1] + kCols, Cell{});
}

void Screen::put(std::uint8_t byte) {
  if (meter) meter->bytes += 1;
  switch (byte) {
    case '\n': line_feed(); return;
    case '\r': col_ = 0; return;
    case '\b':
      if (col_ > 0) --col_;
      return;
    case '\t': col_ = std::min(kCols - 1, (col_ / 8 + 1) * 8); return;
    case '\a': return;
    default: break;
  }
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
  if (meter) meter->bytes += 7;
}

void Screen::clear_eol() {
  std::fill(cells_[row_] + col_, cells_[row_] + kCols, Cell{});
  if (meter) meter->bytes += 3;
}

void Screen::set_cursor(int row, int col) {
  row_ = std::clamp(row, 0, kRows - 1);
  col_ = std::clamp(col, 0, kCols - 1);
  if (meter) meter->bytes += cup_cost(row_, col_);
}

SavedRect Screen::save(int top, int left, int rows, int cols) const {
  SavedRect s{top, left, rows, cols, {}};
  s.cells.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  for (int r = top; r < top + rows; ++r)
    for (int c = left; c < left + cols; ++c) s.cells.push_back(cells_[r][c]);
  return s;
}

void Screen::restore(const SavedRect& s) {
  std::size_t i = 0;
  for (int r = s.top; r < s.top + s.rows; ++r) {
    if (meter) meter->bytes += cup_cost(r, s.left);
    for (int c = s.left; c < s.left + s.cols; ++c) {
      const Cell& cell = s.cells[i++];
      if (meter) meter->bytes += 1 + (c == s.left || cell.attr != cells_[r][c - 1].attr ? sgr_cost(cell.attr) : 0);
      cells_[r][c] = cell;
    }
  }
}

}  // namespace odk
