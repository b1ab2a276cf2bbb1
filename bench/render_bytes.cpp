// Bytes on the wire for the screens a call draws: what the kit's renderer
// sends for each flush, beside what a plain streaming encoder (every
// operation sent as it happens: text, a full SGR for every colour code,
// ESC[2J for a clear, a cursor position for every move) sends for the same
// operations.
#include <cstdio>
#include <functional>
#include <string>

#include "colour.h"
#include "render.h"
#include "screen.h"

namespace {

using odk::Attr;
using odk::Screen;

// The operations a door performs, applied to the model and to the
// streaming encoder alike.
struct Output {
  Screen model;
  std::string stream;

  void text(const std::string& t) {
    model.put(t.data(), t.size());
    stream += t;
  }
  void repeat(char c, int n) { text(std::string(static_cast<std::size_t>(n), c)); }
  void colour(const char* code) {
    Attr a = odk::parse_colour(code);
    model.set_attr(a);
    stream_colour(a);
  }
  void stream_colour(Attr a) {
    stream += "\x1b[0";
    if (a & 0x08) stream += ";1";
    stream += ";3" + std::to_string("04261537"[a & 7] - '0') + ";4" +
              std::to_string("04261537"[(a >> 4) & 7] - '0') + "m";
  }
  void clear() {
    model.clear();
    stream += "\x1b[2J\x1b[H";
  }
  void cursor(int row, int col) {
    model.set_cursor(row, col);
    stream += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  }
};

// A wall-sized screen: the framed box with eleven entries in their colours.
void draw_wall(Output& o) {
  const char* colours[] = {"bright cyan", "dark red", "bright green", "magenta", "bright yellow"};
  o.clear();
  o.colour("dark blue");
  o.text("\xda");
  o.repeat('\xc4', 77);
  o.text("\xbf\n\r\xb3");
  o.colour("bright white");
  o.repeat(' ', 24);
  o.text("The Scrivelle Wall v2.3 Alpha");
  o.repeat(' ', 24);
  o.colour("dark blue");
  o.text("\xb3\n\r\xb3");
  o.colour("bright white");
  o.repeat(' ', 26);
  o.text("Written by Dax Korrin '97");
  o.repeat(' ', 26);
  o.colour("dark blue");
  o.text("\xb3\n\r\xc3");
  o.repeat('\xc4', 77);
  o.text("\xb4\n\r");
  for (int e = 0; e < 11; ++e) {
    const char* c = colours[e % 5];
    o.text("\xb3");
    o.colour("bright blue");
    o.text("[");
    o.colour(c);
    o.text("Caller " + std::to_string(e));
    o.colour("bright blue");
    o.text("]");
    o.colour("dark blue");
    o.text("-");
    o.colour("bright blue");
    o.text("[");
    o.colour(c);
    std::string msg = "This is what caller number " + std::to_string(e) + " had to say";
    o.text(msg);
    o.colour("bright blue");
    o.text("]");
    o.colour("dark blue");
    o.repeat('\xc4', 72 - 8 - static_cast<int>(msg.size()));
    o.colour("dark blue");
    o.text("\xb4\n\r");
  }
  o.text("\xc0");
  o.repeat('\xc4', 77);
  o.text("\xd9\n\r");
}

// A pop-up of the main menu's size opened over the wall and closed again.
void popup(Output& o, odk::Renderer& r, std::size_t& sent) {
  odk::SavedRect under = o.model.save(17, 19, 5, 37);
  o.colour("bright white blue");
  for (int row = 17; row < 22; ++row) {
    o.cursor(row, 19);
    o.repeat(row == 17 || row == 21 ? '\xc4' : ' ', 37);
  }
  o.cursor(18, 20);
  sent += r.update(o.model).size();
  o.model.restore(under);
  // A streaming encoder can only put back what was there by drawing it again.
  std::size_t i = 0;
  for (int row = 17; row < 22; ++row) {
    o.cursor(row, 19);
    for (int c = 0; c < 37; ++c, ++i) {
      const odk::Cell& cell = under.cells[i];
      if (i == 0 || cell.attr != under.cells[i - 1].attr) o.stream_colour(cell.attr);
      o.stream += static_cast<char>(cell.ch);
    }
  }
  sent += r.update(o.model).size();
}

void report(const char* what, std::size_t kit, std::size_t stream) {
  std::printf("%-44s %8zu %10zu   %.3f\n", what, kit, stream,
              static_cast<double>(kit) / static_cast<double>(stream));
}

}  // namespace

int main() {
  std::printf("%-44s %8s %10s   %s\n", "bytes sent for", "kit", "streaming", "ratio");
  odk::Renderer renderer;
  Output o;
  draw_wall(o);
  report("a wall-sized screen on a clear screen", renderer.update(o.model).size(), o.stream.size());

  o.stream.clear();
  draw_wall(o);
  report("the same screen again after a clear", renderer.update(o.model).size(), o.stream.size());

  o.stream.clear();
  std::size_t sent = 0;
  popup(o, renderer, sent);
  report("a pop-up menu opened and closed over it", sent, o.stream.size());
  return 0;
}
