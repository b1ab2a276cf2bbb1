/*
 * Copies a field in one pass, counting shown characters apart from bytes, as colour codes take
 * bytes but no room.
 */
#include "wall/fieldtext.h"

#include <cstring>

int fieldtext(char* dst, std::size_t size, const char* src, int room, bool codes) {
  std::size_t out = 0;
  int shown = 0;
  if (size == 0) return 0;
  for (const char* p = src; *p; ++p) {
    if (*p == '`') {
      const char* close = std::strchr(p + 1, '`');
      if (!close) break;  // unpaired: the rest of the field is hidden
      std::size_t n = static_cast<std::size_t>(close - p) + 1;
      // n counts both backquotes (5 for `red`); a code that would not leave a byte for the NUL is
      // dropped whole.
      if (codes && out + n < size) {
        std::memcpy(dst + out, p, n);
        out += n;
      }
      p = close;
      continue;
    }
    if (static_cast<unsigned char>(*p) < 0x20) continue;
    if (shown >= room || out + 1 >= size) continue;  // later codes may still be copied
    dst[out++] = *p;
    ++shown;
  }
  dst[out] = '\0';
  return shown;
}
