/*
 * Feeds bytes to a libvterm screen and reads its cells back as CP437 characters and PC attribute
 * bytes. Row text is built from ch(), and both the search and the dump work on those rows, so they
 * share one conversion. Replies libvterm makes during a feed gather in answers_ until taken.
 */
#include "vt.h"

#include <vterm.h>

#include "doorkit/cp437.h"

namespace {
// The two orders swap the red and blue bits: ANSI 1 (red) becomes 4, ANSI 4 (blue) becomes 1.
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI index -> PC
}

Vt::Vt(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
  vterm_output_set_callback(
      vt_, [](const char* bytes, std::size_t n, void* user) { static_cast<Vt*>(user)->answers_.append(bytes, n); },
      this);
}

std::string Vt::take_answers() {
  std::string a;
  a.swap(answers_);
  return a;
}

Vt::~Vt() { vterm_free(vt_); }

void Vt::feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

void Vt::feed_cp437(const std::string& bytes) {
  std::string utf8;
  for (unsigned char b : bytes) {
    // Escape and the other control bytes pass unchanged, so terminal sequences still work.
    if (b < 0x80)
      utf8 += static_cast<char>(b);
    else
      odk::append_utf8(utf8, odk::cp437_to_unicode(b));
  }
  feed(utf8);
}

std::uint8_t Vt::ch(int row, int col) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
  char32_t cp = cell.chars[0];
  if (cp == 0 || cp == ' ') return ' ';
  int b = odk::unicode_to_cp437(cp);
  return b < 0 ? '?' : static_cast<std::uint8_t>(b);
}

std::uint8_t Vt::attr(int row, int col) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
  int fg = 7, bg = 0;
  // Indexes 8 to 15 fold onto their base colour, and an RGB colour reads as the default.
  if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_INDEXED(&cell.fg)) fg = kPcColour[cell.fg.indexed.idx & 7];
  if (!VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && VTERM_COLOR_IS_INDEXED(&cell.bg)) bg = kPcColour[cell.bg.indexed.idx & 7];
  // Bold red on blue gives 4 | 0x08 | (1 << 4) = 0x1C.
  return static_cast<std::uint8_t>(fg | (cell.attrs.bold ? 0x08 : 0) | (bg << 4) | (cell.attrs.blink ? 0x80 : 0));
}

std::string Vt::row(int r) const {
  std::string s;
  for (int c = 0; c < cols_; ++c) s += static_cast<char>(ch(r, c));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool Vt::shows(const std::string& text) const {
  // Rows are searched one by one, so text wrapped onto the next row is not found.
  for (int r = 0; r < rows_; ++r)
    if (row(r).find(text) != std::string::npos) return true;
  return false;
}

std::string Vt::dump() const {
  std::string s;
  for (int r = 0; r < rows_; ++r) {
    std::string line;
    for (unsigned char b : row(r)) odk::append_utf8(line, odk::cp437_to_unicode(b));
    s += line + "\n";
  }
  return s;
}

int Vt::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row;
}

int Vt::cursor_col() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}
