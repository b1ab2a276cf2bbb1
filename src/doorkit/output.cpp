// What the door draws: output into the model of the caller's screen (and,
// for a caller without ANSI, the plain text to send), the kit's own notice
// line, and the od_ operations that draw.
#include "doorkit/output.h"

#include <algorithm>
#include <string>

#include "doorkit/colour.h"
#include "doorkit/control.h"
#include "doorkit/kit.h"

namespace odk {
namespace {

constexpr std::size_t kMaxPlain = 64 * 1024;  // plain text past this, not yet sent, is dropped
constexpr Attr kNoticeAttr = 0x0C;            // bright red
constexpr int kNoticeRow = 23;                // 0-based: screen row 24, below anything the door draws

}  // namespace

void clear_notice() {
  Kit& k = kit();
  if (!k.notice_shown) return;
  k.screen.restore(k.notice_under);
  k.notice_shown = false;
}

void show_notice(const std::string& text) {
  Kit& k = kit();
  if (!k.ansi) {
    k.plain += "\r\n" + text + "\r\n";
    return;
  }
  Screen& s = k.screen;
  if (!k.notice_shown) k.notice_under = s.save(kNoticeRow, 0, 1, kCols);
  k.notice_shown = true;
  int row = s.row(), col = s.col();
  Attr attr = s.attr();
  s.set_cursor(kNoticeRow, 0);
  s.clear_eol();
  s.set_attr(kNoticeAttr);
  s.put(text.data(), std::min<std::size_t>(text.size(), kCols - 1));
  s.set_cursor(row, col);
  s.set_attr(attr);
}

void put_bytes(const char* bytes, std::size_t n) {
  Kit& k = kit();
  k.screen.put(bytes, n);
  if (k.ansi || k.drawing) return;
  for (std::size_t i = 0; i < n && k.plain.size() < kMaxPlain; ++i) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b == '\n' || b == '\r' || b == '\b' || b == '\t' || b == '\a')
      k.plain += static_cast<char>(b);
    else
      append_glyph(k.plain, b, k.caller.charset());
  }
}

void set_colour(Attr attr) { kit().screen.set_attr(attr); }

// Queues what the caller's terminal lacks, once what it was sent before has
// gone: the renderer encodes the difference from what it was sent.
void encode() {
  Kit& k = kit();
  if (!k.line || k.line->queued() > 0) return;
  if (k.ansi) {
    if (k.probing) return;
    k.line->queue(k.caller.update(k.screen));
  } else {
    k.line->queue(k.plain);
    k.plain.clear();
  }
}

void print_formatted(const char* format, const char* const* args, int count) {
  std::string out;
  int next = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    if (*p == '%')
      out += '%';
    else if (next < count && args[next])
      out += args[next++];
  }
  split_colour_codes(
      out, [](std::string_view text) { put_bytes(text.data(), text.size()); }, [](Attr a) { set_colour(a); });
}

}  // namespace odk

using namespace odk;

void od_repeat(char value, unsigned char times) {
  std::string run(times, value);
  put_bytes(run.data(), run.size());
}

void od_clr_scr() {
  Kit& k = kit();
  k.screen.clear();
  if (!k.ansi && !k.drawing) k.plain += '\f';  // form feed: the plain terminal's clear screen
}

void od_clr_line() { kit().screen.clear_eol(); }

void od_set_cursor(int row, int col) { kit().screen.set_cursor(row - 1, col - 1); }
