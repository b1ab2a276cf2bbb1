/*
 * Opens base files, reads and writes them at offsets the caller gives, and converts the
 * little-endian integers they hold. The file position is neither used nor moved. Failures return
 * false or -1 with errno as the reason; a read that meets the end of the file leaves errno 0, so
 * callers can tell it from a system error.
 */
#include "wall/ftn/basefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wall/shared.h"

void put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, unsigned long v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
}
unsigned get16(const unsigned char* p) { return p[0] | (p[1] << 8u); }
unsigned long get32(const unsigned char* p) {
  return static_cast<unsigned long>(p[0]) | (static_cast<unsigned long>(p[1]) << 8) |
         (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[3]) << 24);
}

bool readat(int fd, void* buf, std::size_t n, off_t offset) {
  ssize_t got = pread(fd, buf, n, offset);
  if (got == static_cast<ssize_t>(n)) return true;
  if (got >= 0) errno = 0;  // the file holds less: no error of the system's
  return false;
}
// A hit is served from memory without looking at the file again, so later changes to those bytes
// go unseen.
bool BlockRead::read(void* out, std::size_t n, off_t at) {
  if (n > sizeof block_) return readat(fd_, out, n, at);
  if (at < start_ || static_cast<std::size_t>(at - start_) + n > len_) {
    ssize_t got = pread(fd_, block_, sizeof block_, at);
    // Emptied before the result is checked, so that a failed pread leaves no old range to match.
    len_ = 0;
    if (got < 0) return false;
    start_ = at;
    len_ = static_cast<std::size_t>(got);
    if (n > len_) {
      errno = 0;  // the file holds less: no error of the system's
      return false;
    }
  }
  std::memcpy(out, block_ + (at - start_), n);
  return true;
}

bool writeat(int fd, const void* buf, std::size_t n, off_t offset) {
  ssize_t wrote = pwrite(fd, buf, n, offset);
  if (wrote >= 0 && wrote < static_cast<ssize_t>(n)) errno = ENOSPC;  // the disk took less: it is full
  return wrote == static_cast<ssize_t>(n);
}

int openbasefile(const char* path, int flags) {
  int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat st;
  // Checks the open descriptor, not the path, so the file examined is the one returned.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::time_t localclock() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Shifted by the zone's offset (UTC+2 adds 7200), so gmtime_r on the result gives local time.
  return now + tm.tm_gmtoff;
}

void originaddress(const char* text, char* out, std::size_t size) {
  out[0] = '\0';
  const char* origin = nullptr;
  for (const char* p = std::strstr(text, " * Origin: "); p; p = std::strstr(p + 1, " * Origin: ")) origin = p;
  if (!origin) return;
  const char* end = std::strchr(origin, '\r');
  if (!end) end = origin + std::strlen(origin);
  // Searching backwards skips earlier parentheses: "Cap (old) (2:999/1)" yields "2:999/1".
  const char* close = end;
  while (close > origin && *close != ')') --close;
  const char* open = close;
  while (open > origin && *open != '(') --open;
  if (*open == '(' && *close == ')' && close > open + 1) copybytes(out, size, open + 1, close - open - 1);
}
