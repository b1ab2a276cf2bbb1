#include "doorkit/render.h"

#include <cstring>

#include "doorkit/cp437.h"

namespace odk {
namespace {

constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // PC -> ANSI order

bool bright(Attr a) { return a & 0x08; }
bool blink(Attr a) { return a & 0x80; }
int fg(Attr a) { return kAnsiColour[a & 0x07]; }
int bg(Attr a) { return kAnsiColour[(a >> 4) & 0x07]; }

std::string csi(int n, char final) {
  std::string s = "\x1b[";
  if (n != 1) s += std::to_string(n);
  s += final;
  return s;
}

std::string sgr_from_reset(Attr to) {
  std::string s = "\x1b[0";
  if (bright(to)) s += ";1";
  if (blink(to)) s += ";5";
  if (fg(to) != 7) s += ";3" + std::to_string(fg(to));
  if (bg(to) != 0) s += ";4" + std::to_string(bg(to));
  return s + "m";
}

// The shortest SGR sequence from one attribute to another.
std::string sgr(Attr from, bool from_known, Attr to) {
  if (from_known && from == to) return "";
  std::string reset = sgr_from_reset(to);
  if (!from_known || (bright(from) && !bright(to)) || (blink(from) && !blink(to))) return reset;
  std::string params;
  auto add = [&params](const std::string& p) {
    if (!params.empty()) params += ';';
    params += p;
  };
  if (bright(to) && !bright(from)) add("1");
  if (blink(to) && !blink(from)) add("5");
  if (fg(to) != fg(from)) add("3" + std::to_string(fg(to)));
  if (bg(to) != bg(from)) add("4" + std::to_string(bg(to)));
  std::string step = "\x1b[" + params + "m";
  return step.size() < reset.size() ? step : reset;
}

bool blank_on_black(Cell c) { return (c.ch == ' ' || c.ch == 0) && (c.attr & 0x70) == 0; }

bool letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether the byte `next` after `before` begins a code in some BBS's screen
// files: `@` codes (@NAME@, @EXEC:...@, @X1F, @0E@), pipe colour and MCI
// codes (|07, |UN, |#1, and WWIV's |@N, |@! pause, |{user.name} and |[2J
// cursor and screen codes), `%` MCI codes (%UN) and `~#` menu commands.
bool starts_code(char before, char next) {
  switch (before) {
    case '@': return letter_or_digit(next) || next == '@';
    case '|': return letter_or_digit(next) || next == '#' || next == '@' || next == '{' || next == '[';
    case '%': return next >= 'A' && next <= 'Z';
    case '~': return next == '#';
    default: return false;
  }
}

// Encodes one update from a given terminal state.
class Encoder {
 public:
  Encoder(const Screen& model, Renderer::Terminal& t, Charset cs, Repeat rep, bool break_codes)
      : m_(model), t_(t), cs_(cs), rep_(rep), break_codes_(break_codes) {}

  std::string out;

  void clear_screen() {
    set_bg_black();
    out += "\x1b[2J\x1b[H";
    for (auto& row : t_.cells)
      for (Cell& c : row) c = Cell{};
    t_.known = true;
    t_.row = t_.col = 0;
    t_.cursor_known = true;
  }

  void cells() {
    for (int r = 0; r < kRows; ++r) {
      // A row the terminal shows as it is costs nothing to look at cell by
      // cell: most flushes (a key echoed, a cursor moved) change one row.
      if (std::memcmp(m_.row_cells(r), t_.cells[r], sizeof t_.cells[r]) == 0) continue;
      // Columns from blank_tail on are blank on black in the model.
      int blank_tail = kCols;
      while (blank_tail > 0 && blank_on_black(m_.at(r, blank_tail - 1))) --blank_tail;
      for (int c = 0; c < kCols; ++c) {
        if (looks_same(m_.at(r, c), t_.cells[r][c])) {
          // Shown as it is (a blank's foreground shows nothing): kept as the
          // model has it, so that the row compares equal next time.
          t_.cells[r][c] = m_.at(r, c);
          continue;
        }
        if (r == kRows - 1 && c == kCols - 1) break;
        if (c >= blank_tail && worth_clearing_eol(r, c)) {
          move_to(r, c);
          set_bg_black();
          out += "\x1b[K";
          for (int k = c; k < kCols; ++k) t_.cells[r][k] = Cell{};
          break;
        }
        write_cell(r, c, m_.at(r, c));
        c = repeat_run(r, c);
      }
    }
  }

  void finish() {
    move_to(m_.row(), m_.col());
    out += sgr(t_.attr, t_.attr_known, m_.attr());
    t_.attr = m_.attr();
    t_.attr_known = true;
  }

 private:
  bool worth_clearing_eol(int r, int c) const {
    int changed = 0;
    for (int k = c; k < kCols; ++k)
      if (!looks_same(m_.at(r, k), t_.cells[r][k])) ++changed;
    return changed >= 3;
  }

  void set_bg_black() {
    if (t_.attr_known && (t_.attr & 0x70) == 0) return;
    Attr to = t_.attr_known ? static_cast<Attr>(t_.attr & 0x8F) : kDefaultAttr;
    out += sgr(t_.attr, t_.attr_known, to);
    t_.attr = to;
    t_.attr_known = true;
  }

  // Whether the terminal's current attribute shows cell `c` as it is.
  bool attr_fits(Cell c) const {
    if (!t_.attr_known) return false;
    if (c.ch == ' ' || c.ch == 0) return (c.attr & 0x70) == (t_.attr & 0x70);
    return c.attr == t_.attr;
  }

  void write_cell(int r, int c, Cell cell) {
    move_to(r, c);
    if (!attr_fits(cell)) {
      // A blank only needs the background: keep the rest of the attribute.
      Attr to = cell.attr;
      if ((cell.ch == ' ' || cell.ch == 0) && t_.attr_known)
        to = static_cast<Attr>((t_.attr & 0x8F) | (cell.attr & 0x70));
      out += sgr(t_.attr, t_.attr_known, to);
      t_.attr = to;
      t_.attr_known = true;
    }
    std::string glyph;
    append_glyph(glyph, cell.ch, cs_);
    if (break_codes_ && !out.empty() && starts_code(out.back(), glyph[0]))
      out += "\x1b[3" + std::to_string(fg(t_.attr)) + "m";  // the colour it has: nothing changes
    out += glyph;
    t_.cells[r][c] = cell;
    if (c + 1 == kCols) {
      t_.cursor_known = false;  // wrap pending, or done: terminals differ
    } else {
      t_.col = c + 1;
    }
  }

  // Whether the terminal repeats the character sent as `glyph`.
  bool repeatable(const std::string& glyph) const {
    auto lead = static_cast<std::uint8_t>(glyph[0]);
    bool ascii = glyph.size() == 1 && lead >= 0x20 && lead < 0x7F;
    switch (rep_) {
      case Repeat::None: return false;
      case Repeat::Ascii: return ascii;
      case Repeat::Latin1:
        if (cs_ == Charset::Utf8) return ascii || (glyph.size() == 2 && (lead == 0xC2 || lead == 0xC3));
        return glyph.size() == 1 && lead >= 0x20 && lead != 0x7F && (lead < 0x80 || lead > 0x9F);
      case Repeat::Any: return true;
    }
    return false;
  }

  // Cell (r, c) has just been written. The cells after it that show the
  // same character in the colour the terminal now has go out as one REP,
  // straight after the character (REP after anything else repeats nothing
  // on some terminals), when the terminal repeats that character and REP
  // is shorter than writing them. The run stops before the last two
  // columns: the cursor it leaves is never in the last column, where
  // terminals differ (some wrap there after a REP, some stop). Returns the
  // last column written.
  int repeat_run(int r, int c) {
    constexpr int kLastRepeated = kCols - 3;
    if (rep_ == Repeat::None || c + 1 > kLastRepeated) return c;
    auto shown_as = [](std::uint8_t ch) { return ch == 0 ? std::uint8_t{' '} : ch; };  // an empty cell is a blank
    std::uint8_t ch = shown_as(m_.at(r, c).ch);
    std::string glyph;
    append_glyph(glyph, ch, cs_);
    if (!repeatable(glyph)) return c;
    int last = c;  // the last cell of the run the terminal lacks
    for (int k = c + 1; k <= kLastRepeated; ++k) {
      const Cell& next = m_.at(r, k);
      if (shown_as(next.ch) != ch || !attr_fits(next)) break;
      if (!looks_same(next, t_.cells[r][k])) last = k;
    }
    int n = last - c;
    if (n < 1) return c;
    std::string rep = csi(n, 'b');
    if (rep.size() >= static_cast<std::size_t>(n) * glyph.size()) return c;
    out += rep;
    for (int k = c + 1; k <= last; ++k) t_.cells[r][k] = m_.at(r, k);
    t_.col = last + 1;
    return last;
  }

  // Rewriting cells the terminal already shows, when that is the cheapest
  // way forward along a row. Empty when the colours do not allow it.
  bool rewrite_gap(int r, int from, int to, std::string& s) const {
    char before = out.empty() ? '\0' : out.back();
    for (int k = from; k < to; ++k) {
      const Cell& shown = t_.cells[r][k];
      if (!attr_fits(shown)) return false;
      append_glyph(s, shown.ch, cs_);
      if (break_codes_ && starts_code(before, s[s.size() - 1])) return false;
      before = s.back();
    }
    return true;
  }

  // The shortest way from the cursor the terminal has (known) to (r, c):
  // relative moves, rewriting the cells between, or CR and LFs.
  std::string relative_move(int r, int c) const {
    std::string best;
    auto consider = [&best](const std::string& s) {
      if (best.empty() || s.size() < best.size()) best = s;
    };
    int dr = r - t_.row, dc = c - t_.col;
    std::string vertical;
    if (dr > 0) vertical = csi(dr, 'B');
    if (dr < 0) vertical = csi(-dr, 'A');
    if (dc == 0) consider(vertical);
    if (dc > 0) consider(vertical + csi(dc, 'C'));
    if (dc < 0) consider(vertical + csi(-dc, 'D'));
    if (dr == 0 && dc > 0 && dc <= 8) {
      std::string gap;
      if (rewrite_gap(r, t_.col, c, gap)) consider(gap);
    }
    // CR, then LFs down: never scrolls, since the target row is on screen.
    std::string cr = "\r" + std::string(dr > 0 ? static_cast<std::size_t>(dr) : 0, '\n');
    if (dr < 0) cr += csi(-dr, 'A');
    consider(c == 0 ? cr : cr + csi(c, 'C'));
    return best;
  }

  void move_to(int r, int c) {
    if (t_.cursor_known && t_.row == r && t_.col == c) return;
    std::string best = "\x1b[" + std::to_string(r + 1);
    if (c > 0) best += ";" + std::to_string(c + 1);
    best += "H";
    if (r == 0 && c == 0) best = "\x1b[H";
    if (t_.cursor_known) {
      std::string relative = relative_move(r, c);
      if (relative.size() < best.size()) best = relative;
    }
    out += best;
    t_.row = r;
    t_.col = c;
    t_.cursor_known = true;
  }

  const Screen& m_;
  Renderer::Terminal& t_;
  Charset cs_;
  Repeat rep_;
  bool break_codes_;
};

// The fewest bytes a clear and a redraw of `model` can take: the clear, and
// a byte for every cell that is not blank on black (with REP, for every
// run of such cells alike: a run may go as one character and a repeat).
// An update no longer than that is never beaten by one, which need not be
// encoded then.
std::size_t redraw_floor(const Screen& model, Repeat rep) {
  std::size_t n = std::strlen("\x1b[2J\x1b[H");
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      const Cell& cell = model.at(r, c);
      if (blank_on_black(cell)) continue;
      bool continues =
          rep != Repeat::None && c > 0 && model.at(r, c - 1).ch == cell.ch && model.at(r, c - 1).attr == cell.attr;
      n += !continues;
    }
  return n;
}

}  // namespace

void append_glyph(std::string& out, std::uint8_t ch, Charset charset) {
  if (charset == Charset::Utf8) {
    append_utf8(out, cp437_to_unicode(ch));
  } else if (ch == 0) {
    out += ' ';
  } else if (ch < 0x20 || ch == 0x7F) {
    out += '?';  // a raw control byte would act on the terminal
  } else {
    out += static_cast<char>(ch);
  }
}

std::string Renderer::update(const Screen& model) {
  if (state_.known) {
    Terminal kept = state_;
    Encoder from_known(model, kept, charset_, repeat_, break_codes_);
    from_known.cells();
    from_known.finish();
    // A clear alone costs more than a few cells: only a bigger change may
    // be cheaper as clear-and-redraw.
    if (from_known.out.size() <= 16 || from_known.out.size() <= redraw_floor(model, repeat_)) {
      state_ = kept;
      return from_known.out;
    }
    Terminal cleared = state_;
    Encoder from_clear(model, cleared, charset_, repeat_, break_codes_);
    from_clear.clear_screen();
    from_clear.cells();
    from_clear.finish();
    bool clear_wins = from_clear.out.size() < from_known.out.size();
    state_ = clear_wins ? cleared : kept;
    return clear_wins ? from_clear.out : from_known.out;
  }
  Encoder from_clear(model, state_, charset_, repeat_, break_codes_);
  from_clear.clear_screen();
  from_clear.cells();
  from_clear.finish();
  return from_clear.out;
}

}  // namespace odk
