// The renderer: random kit operations, and after every flush libvterm's
// screen equals the model, cell by cell, colours included, with REP or
// without (libvterm repeats any character).
#include <cstdint>

#include "doorkit/render.h"
#include "doorkit/screen.h"
#include "vt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  odk::Charset cs = data[0] & 1 ? odk::Charset::Utf8 : odk::Charset::Cp437;
  odk::Screen model;
  odk::Renderer renderer(cs);
  renderer.set_repeat(static_cast<odk::Repeat>((data[0] >> 1) % 4));
  Vt vt;
  auto check = [&] {
    std::string bytes = renderer.update(model);
    if (cs == odk::Charset::Utf8)
      vt.feed(bytes);
    else
      vt.feed_cp437(bytes);
    for (int r = 0; r < odk::kRows; ++r)
      for (int c = 0; c < odk::kCols; ++c) {
        odk::Cell m = model.at(r, c);
        if (m.ch == 0) m.ch = ' ';
        if (cs == odk::Charset::Cp437 && (m.ch < 0x20 || m.ch == 0x7F)) m.ch = '?';
        if (!odk::looks_same(m, odk::Cell{vt.ch(r, c), vt.attr(r, c)})) __builtin_trap();
      }
    if (vt.cursor_row() != model.row() || vt.cursor_col() != model.col()) __builtin_trap();
  };
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    std::uint8_t op = data[i], arg = data[i + 1];
    switch (op % 8) {
      case 0: model.set_attr(arg); break;
      case 1: model.set_cursor(arg % odk::kRows, (arg * 7) % odk::kCols); break;
      case 2: model.clear(); break;
      case 3: model.clear_eol(); break;
      case 4: check(); break;
      case 5:  // a run of one character
        for (int n = arg / 4 % 40; n > 0; --n) model.put(static_cast<std::uint8_t>(arg % 4 ? 'A' + arg % 4 : 0xC4));
        break;
      default: model.put(arg); break;
    }
  }
  check();
  return 0;
}
