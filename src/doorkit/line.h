// The caller's line: the one seam between the kit and the outside world.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace odk {

class Line {
 public:
  virtual ~Line() = default;

  // Reads what has arrived, waiting at most `timeout_ms` (-1: no limit).
  // Returns the number of bytes read, 0 when the time passed with nothing,
  // and -1 when the line is gone (end of input, hang-up, reset).
  // EINTR returns 0, so that the caller can look at its signal flags.
  virtual int read(std::uint8_t* buf, std::size_t size, int timeout_ms) = 0;

  // Writes every byte, finishing short writes; false when the line is gone.
  virtual bool write_all(const std::uint8_t* data, std::size_t size) = 0;
};

// A line on a pair of file descriptors (standard input and output, a
// terminal, one end of a socket pair). The descriptors stay open: they are
// the process's own.
std::unique_ptr<Line> make_fd_line(int in_fd, int out_fd);

// Reads with a timeout from one descriptor; the same contract as Line::read.
int read_fd(int fd, std::uint8_t* buf, std::size_t size, int timeout_ms);
// Writes all of `data` to a descriptor, retrying EINTR and waiting out a
// full non-blocking descriptor.
bool write_fd(int fd, const std::uint8_t* data, std::size_t size);

}  // namespace odk
