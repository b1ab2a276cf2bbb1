#include "wall/shared.h"

#include <cstring>

int i;

void copytext(char* dst, std::size_t size, const char* src) { copybytes(dst, size, src, std::strlen(src)); }

void copybytes(char* dst, std::size_t size, const char* src, std::size_t n) {
  if (size == 0) return;
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}
