#include "line.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace odk {

int read_fd(int fd, std::uint8_t* buf, std::size_t size, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  ssize_t n = ::read(fd, buf, size);
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return -1;  // end of input, or an error such as a reset connection
}

bool write_fd(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

int FdLine::read(std::uint8_t* buf, std::size_t size, int timeout_ms) {
  return read_fd(in_, buf, size, timeout_ms);
}

bool FdLine::write_all(const std::uint8_t* data, std::size_t size) { return write_fd(out_, data, size); }

std::unique_ptr<Line> make_fd_line(int in_fd, int out_fd) {
  return std::make_unique<FdLine>(in_fd, out_fd);
}

}  // namespace odk
