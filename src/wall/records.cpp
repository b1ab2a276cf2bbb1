/*
 * Builds and reads texts made of escaped, tab-separated lines. A writer starts with the header
 * line, appends through record and calls seal last, since the sum covers all that stands before
 * it. A reader calls sealed first; the body it finds bounds records, which hands each line through
 * split to a callback that uses is and field. Fields only points into the text, which must stay
 * unchanged meanwhile.
 */
#include "wall/records.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// A sealed text's checksum: 64-bit FNV-1a.
std::uint64_t checksum(const char* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t k = 0; k < n; ++k) {
    // Without the cast a byte from 0x80 up could sign-extend where char is signed and give another
    // sum.
    h ^= static_cast<unsigned char>(p[k]);
    h *= 1099511628211ull;
  }
  return h;
}

int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void escapefield(std::string& out, const char* text) {
  for (const char* p = text; *p; ++p) {
    // A run with nothing to escape goes in whole.
    const char* run = p;
    while (static_cast<unsigned char>(*run) >= 0x20 && *run != '\\' && *run != 0x7F) ++run;
    if (run != p) {
      out.append(p, static_cast<std::size_t>(run - p));
      p = run;
      if (!*p) break;
    }
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
}

// On false, dst may hold a part of the field without a closing NUL, so it must not be used.
bool unescapefield(const char* text, std::size_t n, char* dst, std::size_t size) {
  std::size_t out = 0;
  for (std::size_t k = 0; k < n; ++k) {
    char c = text[k];
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c == '\\') {
      if (++k == n) return false;
      switch (text[k]) {
        case '\\': c = '\\'; break;
        case 't': c = '\t'; break;
        case 'r': c = '\r'; break;
        case 'n': c = '\n'; break;
        case 'x': {
          // Both digits must lie inside the field, as the bytes after it belong to the next one;
          // "\x1B" gives 1 * 16 + 11 = 27.
          int hi = k + 2 < n ? hexdigit(text[k + 1]) : -1, lo = k + 2 < n ? hexdigit(text[k + 2]) : -1;
          if (hi < 0 || lo < 0) return false;
          c = static_cast<char>(hi * 16 + lo);
          k += 2;
          break;
        }
        default: return false;
      }
    }
    // An escaped NUL is refused because it would cut the C string short; one byte stays free for
    // the end, so size 4 takes three characters.
    if (c == '\0' || out + 1 >= size) return false;
    dst[out++] = c;
  }
  if (size == 0) return false;
  dst[out] = '\0';
  return true;
}

void record(std::string& out, std::initializer_list<const char*> fields) {
  bool first = true;
  for (const char* f : fields) {
    if (!first) out += '\t';
    first = false;
    escapefield(out, f ? f : "");
  }
  out += '\n';
}

Fields split(const char* line, std::size_t n) {
  Fields f{};
  std::size_t start = 0;
  // Going on to k == n closes the last field, which no tab follows: "a", tab, tab, "b" gives
  // lengths 1, 0, 1. Fields past kMostFields are dropped.
  for (std::size_t k = 0; k <= n && f.n < kMostFields; ++k) {
    if (k == n || line[k] == '\t') {
      f.at[f.n] = line + start;
      f.len[f.n++] = k - start;
      start = k + 1;
    }
  }
  return f;
}

std::uint64_t textsum(const char* p, std::size_t n) { return checksum(p, n); }

bool field(const Fields& f, int k, char* dst, std::size_t size) {
  return k < f.n && unescapefield(f.at[k], f.len[k], dst, size);
}

bool is(const Fields& f, const char* kind) {
  return f.n > 0 && f.len[0] == std::strlen(kind) && std::memcmp(f.at[0], kind, f.len[0]) == 0;
}

void seal(std::string& text) {
  char end[40];
  std::snprintf(end, sizeof end, "end\t%016" PRIx64 "\n", checksum(text.data(), text.size()));
  text += end;
}

bool sealed(const std::string& text, const char* header, std::size_t& body) {
  std::size_t h = std::strlen(header);
  if (text.size() < h + 2 || text.back() != '\n' || text.compare(0, h, header) != 0 || text[h] != '\n') return false;
  // Starts before the closing newline, so it finds the one ending the line before; the header's
  // newline guarantees a match.
  std::size_t last = text.rfind('\n', text.size() - 2);
  body = last + 1;
  char want[40];
  std::snprintf(want, sizeof want, "end\t%016" PRIx64 "\n", checksum(text.data(), body));
  return body > h && text.compare(body, std::string::npos, want) == 0;
}

// Needs the body from sealed: each line before it ends in a newline, so the find in the loop
// cannot fail.
bool records(const std::string& text, std::size_t body, bool (*each)(const Fields& f, void* ctx), void* ctx) {
  std::size_t at = text.find('\n') + 1;
  while (at < body) {
    std::size_t end = text.find('\n', at);
    if (!each(split(text.data() + at, end - at), ctx)) return false;
    at = end + 1;
  }
  return true;
}
