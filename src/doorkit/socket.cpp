// The caller on a socket: an inherited descriptor speaking telnet (or raw
// bytes), or a TCP connection the door makes to a port the BBS opened.
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <libtelnet.h>

#include "line.h"

namespace odk {
namespace {

// The BBS has already negotiated the line: the door starts nothing, and
// answers what the client asks: it echoes and suppresses go-ahead, and
// takes binary both ways (CP437 is eight-bit). Anything else is refused.
const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

class RawSocketLine : public FdLine {
 public:
  explicit RawSocketLine(int fd) : FdLine(fd, fd) {}
  void hang_up() override {
    shutdown(in_, SHUT_RDWR);
    close(in_);
  }
};

class TelnetLine : public RawSocketLine {
 public:
  explicit TelnetLine(int fd) : RawSocketLine(fd) {
    telnet_ = telnet_init(kTelopts, &TelnetLine::event, 0, this);
  }
  ~TelnetLine() override { telnet_free(telnet_); }

  int read(std::uint8_t* buf, std::size_t size, int timeout_ms) override {
    if (received_.empty()) {
      std::uint8_t raw[512];
      int n = read_fd(in_, raw, sizeof raw, timeout_ms);
      if (n <= 0) return n;
      telnet_recv(telnet_, reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n));
      if (!send_pending()) return -1;  // the answers to what the client asked
    }
    std::size_t n = std::min(size, received_.size());
    std::memcpy(buf, received_.data(), n);
    received_.erase(0, n);
    return static_cast<int>(n);
  }

  bool write_all(const std::uint8_t* data, std::size_t size) override {
    telnet_send(telnet_, reinterpret_cast<const char*>(data), size);  // IAC doubled
    return send_pending();
  }

 private:
  static void event(telnet_t*, telnet_event_t* ev, void* user) {
    auto* self = static_cast<TelnetLine*>(user);
    switch (ev->type) {
      case TELNET_EV_DATA:
        self->received_.append(ev->data.buffer, ev->data.size);
        break;
      case TELNET_EV_SEND:
        self->pending_.append(ev->data.buffer, ev->data.size);
        break;
      default:
        break;  // negotiation is answered by libtelnet; subnegotiations dropped
    }
  }

  // libtelnet hands its output over in pieces (a doubled IAC is a piece of
  // its own): they are gathered and sent in one write.
  bool send_pending() {
    bool ok = write_fd(out_, reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size());
    pending_.clear();
    return ok;
  }

  telnet_t* telnet_;
  std::string received_;  // the caller's bytes, telnet removed, not yet read
  std::string pending_;   // bytes for the socket, not yet written
};

}  // namespace

bool is_socket(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

std::unique_ptr<Line> make_socket_line(int fd, bool raw) {
  if (raw) return std::make_unique<RawSocketLine>(fd);
  return std::make_unique<TelnetLine>(fd);
}

int connect_to(const std::string& host_port, std::string& error) {
  std::size_t colon = host_port.rfind(':');
  std::string host = host_port.substr(0, colon), port = host_port.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error = "cannot connect to " + host_port + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  int err = 0;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    err = errno;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) error = "cannot connect to " + host_port + ": " + std::strerror(err);
  return fd;
}

}  // namespace odk
