#include "doorkit/line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace odk {

int read_fd(int fd, std::uint8_t* buf, std::size_t size) {
  ssize_t n = ::read(fd, buf, size);
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return -1;  // end of input, or an error such as a reset connection
}

long write_fd(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full descriptor is no failure: if 300 of 1000 bytes were taken, 300 is returned and the
    // other 700 stay queued.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // full for now
    return -1;
  }
  return static_cast<long>(done);
}

long Line::drain() {
  if (outbox_.empty()) return 0;
  long n = write_fd(out_fd(), reinterpret_cast<const std::uint8_t*>(outbox_.data()), outbox_.size());
  if (n > 0) outbox_.erase(0, static_cast<std::size_t>(n));
  return n;
}

void Line::restore(bool unsent) {
  if (unsent && isatty(out_fd())) tcflush(out_fd(), TCOFLUSH);
}

namespace {
void set_nonblocking(int fd, int flags) {
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}
}  // namespace

FdLine::FdLine(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {
  // Both are read before either changes: the BBS may hand one open file
  // (its terminal or socket) as both, whose flags are then one, and the
  // second read would see the first one's change as the BBS's own.
  in_flags_ = fcntl(in_, F_GETFL);
  out_flags_ = out_ == in_ ? in_flags_ : fcntl(out_, F_GETFL);
  set_nonblocking(in_, in_flags_);
  if (out_ != in_) set_nonblocking(out_, out_flags_);
}

int FdLine::read(std::uint8_t* buf, std::size_t size) { return read_fd(in_, buf, size); }

void FdLine::restore(bool unsent) {
  Line::restore(unsent);
  // The descriptors may be shared with the BBS: they go back as they came,
  // the input last, so that one open file behind both ends as it was.
  if (out_ != in_ && out_flags_ >= 0) fcntl(out_, F_SETFL, out_flags_);
  if (in_flags_ >= 0) fcntl(in_, F_SETFL, in_flags_);
}

std::unique_ptr<Line> make_fd_line(int in_fd, int out_fd) { return std::make_unique<FdLine>(in_fd, out_fd); }

}  // namespace odk
