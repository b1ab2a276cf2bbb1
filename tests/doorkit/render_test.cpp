#include "doorkit/render.h"

#include <gtest/gtest.h>

#include <random>

#include "doorkit/screen.h"
#include "vt.h"

namespace {

using odk::Charset;
using odk::Renderer;
using odk::Screen;

// What the terminal shows must equal the model, cell by cell: the
// character, and the colours that can be seen (a blank's foreground cannot).
void expect_same(const Screen& model, const Vt& vt, const std::string& context) {
  for (int r = 0; r < odk::kRows; ++r) {
    for (int c = 0; c < odk::kCols; ++c) {
      odk::Cell m = model.at(r, c);
      odk::Cell shown{vt.ch(r, c), vt.attr(r, c)};
      if (m.ch == 0) m.ch = ' ';
      ASSERT_TRUE(odk::looks_same(m, shown))
          << context << " at row " << r << " col " << c << ": model '" << int(m.ch) << "'/" << std::hex << int(m.attr)
          << " shown '" << std::dec << int(shown.ch) << "'/" << std::hex << int(shown.attr) << "\n"
          << vt.dump();
    }
  }
  ASSERT_EQ(vt.cursor_row(), model.row()) << context;
  ASSERT_EQ(vt.cursor_col(), model.col()) << context;
}

void feed(Vt& vt, const std::string& bytes, Charset cs) {
  if (cs == Charset::Utf8)
    vt.feed(bytes);
  else
    vt.feed_cp437(bytes);
}

// Random kit operations, the terminal compared with the model after every
// flush, in both character sets, with and without REP (libvterm repeats any
// character).
TEST(Renderer, TerminalEqualsModelAfterEveryFlush) {
  for (odk::Repeat rep : {odk::Repeat::None, odk::Repeat::Any, odk::Repeat::Ascii})
    for (Charset cs : {Charset::Cp437, Charset::Utf8}) {
      SCOPED_TRACE(static_cast<int>(rep));
      std::mt19937 rng(cs == Charset::Utf8 ? 7 : 11);
      Screen model;
      Renderer renderer(cs);
      renderer.set_repeat(rep);
      Vt vt;
      vt.feed("some text the shell left behind\r\n\x1b[44mblue\x1b[0m");
      const odk::Attr attrs[] = {0x07, 0x09, 0x01, 0x0B, 0x1F, 0x70, 0x8E, 0x4C, 0x0F, 0x00};
      for (int flushes = 0; flushes < 400; ++flushes) {
        int ops = static_cast<int>(rng() % 40);
        for (int op = 0; op < ops; ++op) {
          switch (rng() % 12) {
            case 0: model.set_attr(attrs[rng() % 10]); break;
            case 1: model.set_cursor(static_cast<int>(rng() % 25), static_cast<int>(rng() % 80)); break;
            case 2:
              if (rng() % 8 == 0) model.clear();
              break;
            case 3: model.clear_eol(); break;
            case 4:
              model.put('\n');
              model.put('\r');
              break;
            case 5:
              for (int n = 0; n < 90; ++n) model.put(0xC4);
              break;
            case 7: {  // a run of one character, as od_repeat makes
              auto b = static_cast<std::uint8_t>(rng() % 2 ? 'x' : 0xB0 + rng() % 3);
              for (int n = static_cast<int>(rng() % 30); n > 0; --n) model.put(b);
              break;
            }
            case 6: model.put('\b'); break;
            default: {
              int len = static_cast<int>(rng() % 12);
              for (int n = 0; n < len; ++n) {
                auto b = static_cast<std::uint8_t>(32 + rng() % 224);
                // A CP437 line cannot carry the house glyph (DEL): it is shown as '?'.
                model.put(cs == Charset::Cp437 && b == 0x7F ? '?' : b);
              }
            }
          }
        }
        feed(vt, renderer.update(model), cs);
        expect_same(model, vt, "flush " + std::to_string(flushes));
        if (HasFatalFailure()) return;
      }
    }
}

Screen wall_like() {
  Screen s;
  s.set_attr(0x01);
  for (int r = 0; r < 16; ++r) {
    s.set_cursor(r, 0);
    for (int c = 0; c < 79; ++c) s.put(static_cast<std::uint8_t>(r == 0 ? 0xC4 : 'a' + (c + r) % 26));
  }
  s.set_cursor(16, 0);
  return s;
}

TEST(Renderer, IdenticalRedrawSendsNothing) {
  Screen s = wall_like();
  Renderer r;
  r.update(s);
  s.clear();
  Screen again = wall_like();
  EXPECT_EQ(r.update(again), "");
}

TEST(Renderer, FirstUpdateClearsThenHomes) {
  Screen s;
  s.put('x');
  Renderer r;
  std::string out = r.update(s);
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J\x1b[H", 0), 0u) << out;
}

TEST(Renderer, ClearOfABusyScreenIsSentAsClear) {
  Screen s = wall_like();
  Renderer r;
  r.update(s);
  s.clear();
  s.put('x');
  std::string out = r.update(s);
  EXPECT_NE(out.find("\x1b[2J\x1b[H"), std::string::npos);
  EXPECT_LT(out.size(), 20u);
}

TEST(Renderer, BottomRightCellIsNeverWritten) {
  Screen s;
  s.set_cursor(24, 78);
  s.put('a');
  s.put('b');  // dropped by the model, which neither wraps nor scrolls here
  s.put('c');
  EXPECT_EQ(s.at(24, 79).ch, ' ');
  EXPECT_EQ(s.col(), 79);
  Renderer r;
  Vt vt;
  vt.feed(r.update(s));
  EXPECT_EQ(vt.ch(24, 78), 'a');
  EXPECT_EQ(vt.ch(24, 79), ' ');
  EXPECT_EQ(vt.ch(0, 0), ' ');  // nothing scrolled
}

// REP: where it is shorter, straight after the character, never reaching
// the last column, and only after a character the terminal repeats.
TEST(Renderer, RepeatsRunsWhereShorter) {
  struct Case {
    const char* what;
    odk::Repeat rep;
    Charset cs;
    std::uint8_t ch;
    int from, count;
    const char* expect;  // after the move to the run's start and its colour
  };
  const Case kCases[] = {
      {"a run to the edge stops a column short", odk::Repeat::Any, Charset::Cp437, 0xC4, 0, 80, "\xC4\x1b[77b\xC4\xC4"},
      {"too short to gain", odk::Repeat::Any, Charset::Cp437, 'x', 10, 5, "xxxxx"},
      {"the shortest that gains", odk::Repeat::Any, Charset::Cp437, 'x', 10, 6, "x\x1b[5b"},
      {"a box line in UTF-8", odk::Repeat::Any, Charset::Utf8, 0xC4, 10, 3, "\u2500\x1b[2b"},
      {"ASCII only: no box line", odk::Repeat::Ascii, Charset::Utf8, 0xC4, 10, 3, "\u2500\u2500\u2500"},
      {"ASCII only: letters", odk::Repeat::Ascii, Charset::Utf8, '=', 10, 9, "=\x1b[8b"},
      {"Latin-1: a CP437 byte is one byte", odk::Repeat::Latin1, Charset::Cp437, 0xB0, 10, 9, "\xB0\x1b[8b"},
      {"Latin-1: not a box line in UTF-8", odk::Repeat::Latin1, Charset::Utf8, 0xB0, 10, 2, "\u2591\u2591"},
      {"Latin-1: e acute in UTF-8", odk::Repeat::Latin1, Charset::Utf8, 0x82, 10, 4, "\u00e9\x1b[3b"},
      {"no REP", odk::Repeat::None, Charset::Cp437, 'x', 10, 8, "xxxxxxxx"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Screen s;
    Renderer r(c.cs);
    r.set_repeat(c.rep);
    r.update(s);
    s.set_cursor(3, c.from);
    for (int n = 0; n < c.count; ++n) s.put(c.ch);
    s.set_cursor(3, c.from);  // the cursor back where the run starts
    std::string out = r.update(s);
    std::string expect = std::string("\x1b[4") + (c.from ? ";" + std::to_string(c.from + 1) : "") + "H" + c.expect;
    EXPECT_EQ(out.substr(0, expect.size()), expect) << out;
    Vt vt;
    feed(vt, "\x1b[2J", c.cs);
    feed(vt, out, c.cs);
    expect_same(s, vt, c.what);
  }
}

TEST(Renderer, ShortestColourChange) {
  struct Case {
    odk::Attr from, to;
    const char* sgr;
  };
  const Case kCases[] = {
      {0x07, 0x09, "\x1b[1;34m"},  // add bright, change colour
      {0x09, 0x0B, "\x1b[36m"},    // colour only
      {0x09, 0x01, "\x1b[0;34m"},  // bright off needs a reset
      {0x0F, 0x07, "\x1b[0m"},     // reset alone
      {0x07, 0x1F, "\x1b[1;44m"},  // bright, background
      {0x07, 0x87, "\x1b[5m"},     // blink
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sgr);
    Screen s;
    s.set_attr(c.from);
    s.put('a');
    Renderer r;
    r.update(s);
    s.set_attr(c.to);
    s.put('b');
    EXPECT_EQ(r.update(s), std::string(c.sgr) + "b");
  }
}

}  // namespace
