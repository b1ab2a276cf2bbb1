/*
 * Copies text into fixed buffers within their size, holds the loop index the door's loops share,
 * and formats the sysop's console line, cut at 1199 characters.
 */
#include "wall/shared.h"

#include <cstdio>
#include <cstring>

#include "doorkit/doorkit.h"

int i;

void copytext(char* dst, std::size_t size, const char* src) { copybytes(dst, size, src, std::strlen(src)); }

void copybytes(char* dst, std::size_t size, const char* src, std::size_t n) {
  if (size == 0) return;
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void console(const char* what, const char* name, const char* why) {
  char line[1200];
  std::snprintf(line, sizeof line, "kvxwall: %s %s: %s", what, name, why);
  od_sysop_notice(line);
}
