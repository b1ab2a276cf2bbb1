#include "doorkit/sysoptext.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorkit/control.h"
#include "doorkit/cp437.h"

namespace odk {
namespace {

void hex_escape(std::string& out, std::uint8_t b) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02X", b);
  out += hex;
}

// The UTF-8 character at `s[at]` (a byte from 0x80 up), strictly: no
// overlong form, no surrogate, nothing past U+10FFFF. Returns its length,
// or 0 when the bytes there are not one.
std::size_t utf8_at(const std::string& s, std::size_t at, char32_t& cp) {
  auto b = static_cast<std::uint8_t>(s[at]);
  std::size_t n;
  char32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<std::uint8_t>(s[at + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Every byte from 0x80 up in `field` is part of a UTF-8 character that
// shows a CP437 byte from 0x80 up: the field was written in UTF-8.
bool written_in_utf8(const std::string& field) {
  bool any = false;
  for (std::size_t at = 0; at < field.size();) {
    if (static_cast<std::uint8_t>(field[at]) < 0x80) {
      ++at;
      continue;
    }
    char32_t cp = 0;
    std::size_t n = utf8_at(field, at, cp);
    if (n == 0 || unicode_to_cp437(cp) < 0x80) return false;
    any = true;
    at += n;
  }
  return any;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The locale's charset from its name, as the C library takes it (LC_ALL,
// else LC_CTYPE, else LANG; "en_US.UTF-8", "C.utf8"): without loading the
// locale, which would cost every call's start reading its files. Once a
// run.
bool locale_is_utf8() {
  static const bool utf8 = [] {
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(var);
      if (v && *v) {
        name = v;
        break;
      }
    }
    const char* dot = name ? std::strchr(name, '.') : nullptr;
    if (!dot) return false;
    std::string codeset;
    for (const char* p = dot + 1; *p && *p != '@'; ++p)
      if (*p != '-' && *p != '_') codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return codeset == "utf8";
  }();
  return utf8;
}

namespace {

// The log's own escapes for the bytes that would break a line into two or
// a field into two, or null.
const char* log_escape(char c) {
  switch (c) {
    case '\\': return "\\\\";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\n': return "\\n";
    default: return nullptr;
  }
}

}  // namespace

std::string sysop_text(const std::string& cp437, bool utf8, TextUse use) {
  // Most text is printable ASCII with nothing to name: it stands as it is.
  bool plain = true;
  for (char c : cp437) {
    auto b = static_cast<std::uint8_t>(c);
    if (b < 0x20 || b >= 0x7F || (use == TextUse::Log && c == '\\')) {
      plain = false;
      break;
    }
  }
  if (plain) return cp437;
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    auto b = static_cast<std::uint8_t>(c);
    if (const char* named = use == TextUse::Log ? log_escape(c) : nullptr) {
      out += named;
    } else if (b < 0x20 || b == 0x7F || (!utf8 && b >= 0x80 && b < 0xA0)) {
      hex_escape(out, b);
    } else if (utf8 && b >= 0x80) {
      append_utf8(out, cp437_to_unicode(b));
    } else {
      out += c;
    }
  }
  return out;
}

std::size_t text_columns(const std::string& shown, bool utf8) {
  if (!utf8) return shown.size();
  std::size_t columns = 0;
  for (char c : shown)
    if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) ++columns;  // a character's first byte
  return columns;
}

std::size_t whole_prefix(const std::string& shown, std::size_t max, bool utf8) {
  std::size_t keep = 0;
  while (keep < shown.size()) {
    std::size_t unit = 1;  // an escape, a UTF-8 character or one byte
    if (shown[keep] == '\\' && keep + 1 < shown.size())
      unit = shown[keep + 1] == 'x' ? std::min<std::size_t>(4, shown.size() - keep) : 2;
    else if (utf8)
      while (keep + unit < shown.size() && (static_cast<std::uint8_t>(shown[keep + unit]) & 0xC0) == 0x80) ++unit;
    if (keep + unit > max) break;
    keep += unit;
  }
  return keep;
}

std::string from_log(const std::string& field) {
  bool utf8 = written_in_utf8(field);
  std::string out;
  for (std::size_t at = 0; at < field.size(); ++at) {
    char c = field[at];
    auto b = static_cast<std::uint8_t>(c);
    if (utf8 && b >= 0x80) {
      char32_t cp = 0;
      std::size_t n = utf8_at(field, at, cp);  // whole: written_in_utf8 saw to that
      out += static_cast<char>(unicode_to_cp437(cp));
      at += n - 1;
      continue;
    }
    if (c != '\\' || at + 1 >= field.size()) {
      out += c;
      continue;
    }
    char e = field[++at];
    switch (e) {
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'x': {
        unsigned v = 0;
        for (int digits = 0; digits < 2 && at + 1 < field.size() && hex_digit(field[at + 1]) >= 0; ++digits)
          v = v * 16 + static_cast<unsigned>(hex_digit(field[++at]));
        out += static_cast<char>(v);
        break;
      }
      default: out += e; break;  // a backslash, or one we do not know
    }
  }
  return out;
}

}  // namespace odk

void od_utf8_to_cp437(char* dst, std::size_t size, const char* utf8) {
  using namespace odk;
  if (size == 0) return;
  std::string in = utf8 ? utf8 : "";
  std::size_t n = 0;
  for (std::size_t at = 0; at < in.size() && n + 1 < size;) {
    auto b = static_cast<std::uint8_t>(in[at]);
    if (b < 0x80) {
      dst[n++] = in[at++];
      continue;
    }
    char32_t cp = 0;
    std::size_t len = utf8_at(in, at, cp);
    if (len == 0) {  // not a character: dropped
      ++at;
      continue;
    }
    at += len;
    if (cp >= 0x80 && cp < 0xA0) continue;  // C1 controls
    int byte = unicode_to_cp437(cp);
    dst[n++] = static_cast<char>(byte > 0 ? byte : '?');
  }
  dst[n] = '\0';
}
