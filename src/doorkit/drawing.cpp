/*
 * Turns a screen model into the bytes of a file, and lends the output operations a spare screen to
 * draw on. od_draw_begin() puts that spare in place as the kit's screen, od_draw_end() takes it
 * out again, and od_drawn() hands it to screen_form(), which chooses between the renderer, the
 * HTML writer and a plain text loop. The calls share the kit's screen, drawn and drawn_form and
 * need that order: between begin and end, drawn holds the caller's screen.
 */
#include "doorkit/drawing.h"

#include <ctime>
#include <string>
#include <utility>

#include "doorkit/control.h"
#include "doorkit/cp437.h"
#include "doorkit/kit.h"

namespace odk {
namespace {

// SAUCE, the record ANSI viewers and BBS software read at the end of an
// art file: 128 bytes after an end-of-file byte.
void append_sauce(std::string& out, std::size_t size, int rows, const char* title, const char* author) {
  auto field = [&out](const char* text, std::size_t width) {
    std::string f = text ? text : "";
    f.resize(width, ' ');  // cut or filled with blanks
    out += f;
  };
  // Low byte first, as SAUCE stores its numbers: 80 in two bytes goes out as 0x50 0x00.
  auto number = [&out](unsigned long v, int bytes) {
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  char date[9] = "19700101";
  if (localtime_r(&now, &tm)) std::strftime(date, sizeof date, "%Y%m%d", &tm);
  out += '\x1a';
  out += "SAUCE00";
  field(title, 35);
  field(author, 20);
  field("", 20);  // group
  field(date, 8);
  number(static_cast<unsigned long>(size), 4);
  number(1, 1);   // data type: character
  number(1, 1);   // file type: ANSI
  number(80, 2);  // width
  number(static_cast<unsigned long>(rows), 2);
  number(0, 2);
  number(0, 2);
  number(0, 1);     // no comment lines
  number(0x02, 1);  // 8-pixel letter spacing
  std::string font = "IBM VGA";
  // The font field is padded with NULs, not blanks, and brings the record to its 128 bytes.
  font.resize(22, '\0');
  out += font;
}

void append_html_text(std::string& out, const char* text) {
  for (const char* p = text ? text : ""; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += *p;
    }
  }
}

std::string html(const Screen& s, int rows, const char* title) {
  static const char* const kPalette[16] = {"#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa",
                                           "#aa5500", "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff",
                                           "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  append_html_text(out, title);
  out += "</title>\n<style>\npre.wall { background: #000000; color: #aaaaaa; display: inline-block; padding: 0.5em; ";
  out += "font-family: \"Perfect DOS VGA 437\", \"Courier New\", monospace; line-height: 1.15; }\n";
  for (int c = 0; c < 16; ++c) out += ".f" + std::to_string(c) + " { color: " + kPalette[c] + "; }\n";
  for (int c = 0; c < 8; ++c) out += ".b" + std::to_string(c) + " { background: " + kPalette[c] + "; }\n";
  out += "</style>\n</head>\n<body>\n<pre class=\"wall\">";
  for (int r = 0; r < rows; ++r) {
    // Trailing blanks are dropped unless they have a background colour, which would show. A row of
    // plain blanks leaves last at -1 and becomes an empty line.
    int last = kCols - 1;
    while (last >= 0 && (s.at(r, last).ch == ' ' || s.at(r, last).ch == 0) && (s.at(r, last).attr & 0x70) == 0) --last;
    // The header has no step because the inner loop takes at least the cell that gave the
    // attribute. Attribute 0x1E gives the classes f14 and b1.
    for (int c = 0; c <= last;) {
      Attr a = s.at(r, c).attr;
      out += "<span class=\"f" + std::to_string(a & 0x0F) + " b" + std::to_string((a >> 4) & 0x07) + "\">";
      for (; c <= last && s.at(r, c).attr == a; ++c) {
        std::uint8_t ch = s.at(r, c).ch;
        std::string glyph;
        append_utf8(glyph, ch == 0 ? U' ' : cp437_to_unicode(ch));
        append_html_text(out, glyph.c_str());
      }
      out += "</span>";
    }
    out += "\n";
  }
  out += "</pre>\n</body>\n</html>\n";
  return out;
}

}  // namespace

std::string screen_form(const Screen& s, int form, int rows, const char* title, const char* author) {
  rows = rows < 1 ? 1 : rows > kRows ? kRows : rows;
  std::string out;
  switch (form) {
    case OD_FORM_ANSI:
    case OD_FORM_ANSI_BARE:
    case OD_FORM_ANSI_UTF8: {
      Renderer r(form == OD_FORM_ANSI_UTF8 ? Charset::Utf8 : Charset::Cp437);
      r.set_break_codes(true);  // a BBS shows these files through its own code reader
      out = r.update(s) + "\x1b[0m";
      // The size is taken before the record is appended, so it counts the art with its closing
      // reset but not the end-of-file byte.
      if (form == OD_FORM_ANSI) append_sauce(out, out.size(), rows, title, author);
      break;
    }
    case OD_FORM_TEXT:
      for (int r = 0; r < rows; ++r) {
        std::string row;
        for (int c = 0; c < kCols; ++c) row += static_cast<char>(s.at(r, c).ch ? s.at(r, c).ch : ' ');
        // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole row is
        // erased.
        row.erase(row.find_last_not_of(' ') + 1);
        out += row + "\r\n";
      }
      break;
    case OD_FORM_HTML: out = html(s, rows, title); break;
    default: break;
  }
  return out;
}

}  // namespace odk

using namespace odk;

void od_draw_begin() {
  Kit& k = kit();
  // The caller's screen waits in drawn until od_draw_end(). A second begin before that would swap
  // it back and clear it, so the two calls must come in pairs.
  std::swap(k.screen, k.drawn);
  k.screen = Screen{};
  k.drawing = true;
}

void od_draw_end() {
  Kit& k = kit();
  std::swap(k.screen, k.drawn);
  k.drawing = false;
}

const char* od_drawn(int form, int rows, const char* title, const char* author, std::size_t* length) {
  Kit& k = kit();
  // The kit keeps the string so that the returned pointer outlives this call. The SAUCE record
  // holds NUL bytes, so its length cannot be found with strlen.
  k.drawn_form = screen_form(k.drawn, form, rows, title, author);
  if (length) *length = k.drawn_form.size();
  return k.drawn_form.c_str();
}
