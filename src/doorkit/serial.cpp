/*
 * Turns a descriptor, opened here by name or handed in already open, into a raw line. Both ways in
 * go through setup, which reads the current settings, changes a copy and builds the SerialLine
 * only once the copy is applied. The object keeps the old settings for restore, and closes the
 * descriptor only if it was opened here.
 */
#include "doorkit/serial.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace odk {
namespace {

speed_t speed_of(long bps) {
  switch (bps) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}

class SerialLine : public FdLine {
 public:
  SerialLine(int fd, bool owned, termios saved) : FdLine(fd, fd), owned_(owned), saved_(saved) {}
  ~SerialLine() override {
    if (owned_) close(in_);
  }
  void hang_up() override {
    int dtr = TIOCM_DTR;
    ioctl(in_, TIOCMBIC, &dtr);  // the modem hangs up when DTR drops
    usleep(500 * 1000);
    ioctl(in_, TIOCMBIS, &dtr);
  }
  // TCSANOW: waiting for the output to drain could wait for ever on a line
  // whose CTS stays low.
  void restore(bool unsent) override {
    FdLine::restore(unsent);
    tcsetattr(in_, TCSANOW, &saved_);
  }

 private:
  bool owned_;
  termios saved_;
};

std::unique_ptr<Line> setup(int fd, bool owned, long bps, std::string& error) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    error = std::string("not a serial line: ") + std::strerror(errno);
    return nullptr;
  }
  termios t = saved;
  cfmakeraw(&t);
  // CSIZE masks all the size bits, so it is cleared before CS8 goes in.
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CLOCAL);
  t.c_cflag |= CS8 | CREAD | CRTSCTS | HUPCL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (bps > 0) {
    speed_t s = speed_of(bps);
    // A speed outside the table, such as 14400, gives B0, which termios takes as a hang-up, so it
    // must not reach cfsetospeed.
    if (s == B0) {
      error = "unsupported line speed " + std::to_string(bps);
      return nullptr;
    }
    cfsetispeed(&t, s);
    cfsetospeed(&t, s);
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    error = std::string("cannot set up the line: ") + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<SerialLine>(fd, owned, saved);
}

}  // namespace

std::unique_ptr<Line> open_serial(const std::string& device, long bps, std::string& error) {
  // Without O_NONBLOCK the open could wait for carrier.
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = device + ": " + std::strerror(errno);
    return nullptr;
  }
  auto line = setup(fd, true, bps, error);
  if (!line) {
    // A failed setup leaves no SerialLine to close fd.
    close(fd);
    error = device + ": " + error;
  }
  return line;
}

// The descriptor stays the caller's to close, even on failure.
std::unique_ptr<Line> make_serial_line(int fd, long bps, std::string& error) { return setup(fd, false, bps, error); }

}  // namespace odk
