// The caller's line: the one seam between the kit and the outside world.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

  // The descriptor to wait on for input.
  virtual int poll_fd() const = 0;

  // Drops the caller: closes the socket, lowers DTR on a serial line.
  virtual void hang_up() {}

  // Puts the line's own settings back (a serial line's, say).
  virtual void restore() {}
};

// A line on a pair of file descriptors (standard input and output, a
// terminal, one end of a socket pair); the other lines build on it.
class FdLine : public Line {
 public:
  FdLine(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}
  int read(std::uint8_t* buf, std::size_t size, int timeout_ms) override;
  bool write_all(const std::uint8_t* data, std::size_t size) override;
  int poll_fd() const override { return in_; }

 protected:
  int in_, out_;
};

// Standard input and output, or any two descriptors: they stay open, being
// the process's own.
std::unique_ptr<Line> make_fd_line(int in_fd, int out_fd);

// The caller's socket, an open descriptor: with telnet unless `raw`.
std::unique_ptr<Line> make_socket_line(int fd, bool raw);

// True when `fd` is an open socket.
bool is_socket(int fd);

// Connects to HOST:PORT over TCP; -1 with `error` set when it cannot.
int connect_to(const std::string& host_port, std::string& error);

// Opens a serial line raw, 8N1, RTS/CTS, at `bps` (0: as it is set). Null
// with `error` set when it cannot.
std::unique_ptr<Line> open_serial(const std::string& device, long bps, std::string& error);

// Uses a descriptor already open on a serial line, as DOOR32.SYS hands it.
std::unique_ptr<Line> make_serial_line(int fd, long bps, std::string& error);

// Reads with a timeout from one descriptor; the same contract as Line::read.
int read_fd(int fd, std::uint8_t* buf, std::size_t size, int timeout_ms);
// Writes all of `data` to a descriptor, retrying EINTR and waiting out a
// full non-blocking descriptor.
bool write_fd(int fd, const std::uint8_t* data, std::size_t size);

}  // namespace odk
