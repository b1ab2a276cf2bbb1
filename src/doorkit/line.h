// The caller's line: the one seam between the kit and the outside world.
//
// A line never blocks. Reading takes what has arrived; output is queued on
// the line and written as the other end takes it. The kit's loop waits on
// the line's descriptors and keeps the queue short: it encodes new output
// only when the queue has gone, so a caller who reads slowly or not at all
// costs one screen's difference at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace odk {

class Line {
 public:
  virtual ~Line() = default;

  // Reads what has arrived, without waiting. Returns the number of bytes
  // read, 0 when there is nothing now, and -1 when the line is gone (end of
  // input, hang-up, reset).
  virtual int read(std::uint8_t* buf, std::size_t size) = 0;

  // Queues bytes for the caller (a telnet line encodes them here).
  virtual void queue(const std::uint8_t* data, std::size_t size) {
    outbox_.append(reinterpret_cast<const char*>(data), size);
  }
  void queue(const std::string& bytes) { queue(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); }

  // Writes as much of the queue as the line takes now. Returns the number of
  // bytes written, or -1 when the line is gone.
  long drain();
  std::size_t queued() const { return outbox_.size(); }
  // Forgets what is queued (the call ends without it).
  void discard() { outbox_.clear(); }

  // The descriptors to wait on: input, and output while bytes are queued.
  virtual int in_fd() const = 0;
  virtual int out_fd() const = 0;

  // Drops the caller: closes the socket, lowers DTR on a serial line.
  virtual void hang_up() {}

  // Puts the line's settings back as they were. With `unsent`, bytes are
  // still waiting in the system's buffers and are thrown away, so that
  // closing the line cannot wait for a caller who never reads.
  virtual void restore(bool unsent);

 protected:
  std::string outbox_;  // queued bytes, not yet written
};

// A line on a pair of file descriptors (standard input and output, a
// terminal, one end of a socket pair); the other lines build on it. Both
// are made non-blocking while the call lasts.
class FdLine : public Line {
 public:
  FdLine(int in_fd, int out_fd);
  int read(std::uint8_t* buf, std::size_t size) override;
  int in_fd() const override { return in_; }
  int out_fd() const override { return out_; }
  void restore(bool unsent) override;

 protected:
  int in_, out_;
  int in_flags_ = -1, out_flags_ = -1;  // the descriptors' status flags before
};

// Standard input and output, or any two descriptors: they stay open, being
// the process's own.
std::unique_ptr<Line> make_fd_line(int in_fd, int out_fd);

// Reads from a non-blocking descriptor: the same contract as Line::read.
int read_fd(int fd, std::uint8_t* buf, std::size_t size);
// Writes what a non-blocking descriptor takes now: bytes written, or -1 when
// it is gone.
long write_fd(int fd, const std::uint8_t* data, std::size_t size);

}  // namespace odk
