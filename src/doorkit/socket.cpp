#include "doorkit/socket.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

// libtelnet's header needs size_t declared before it.
#include <libtelnet.h>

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

// Takes subnegotiations out of the client's bytes before libtelnet sees
// them. The door agrees to no option that has any, and libtelnet would act
// on some regardless: an unasked-for COMPRESS2 would switch it to inflating
// the rest of the input, where one byte can cost a thousand.
class SubnegotiationFilter {
 public:
  // Appends to `out` what of `in` is not part of a subnegotiation.
  void filter(const std::uint8_t* in, std::size_t n, std::string& out) {
    for (std::size_t k = 0; k < n; ++k) {
      std::uint8_t b = in[k];
      switch (state_) {
        case State::Data:
          if (b == TELNET_IAC)
            state_ = State::Iac;
          else
            out += static_cast<char>(b);
          break;
        case State::Iac:
          if (b == TELNET_SB) {
            state_ = State::Sb;
            break;
          }
          out += static_cast<char>(TELNET_IAC);
          out += static_cast<char>(b);
          // WILL, WONT, DO and DONT take an option byte, which may be 255.
          state_ = (b >= TELNET_WILL && b <= TELNET_DONT) ? State::Option : State::Data;
          break;
        case State::Option:
          out += static_cast<char>(b);
          state_ = State::Data;
          break;
        case State::Sb:
          if (b == TELNET_IAC) state_ = State::SbIac;
          break;
        case State::SbIac:
          state_ = b == TELNET_SE ? State::Data : State::Sb;  // IAC IAC is a data byte inside
          break;
      }
    }
  }

 private:
  enum class State { Data, Iac, Option, Sb, SbIac };
  State state_ = State::Data;
};

class TelnetLine : public RawSocketLine {
 public:
  explicit TelnetLine(int fd) : RawSocketLine(fd) { telnet_ = telnet_init(kTelopts, &TelnetLine::event, 0, this); }
  ~TelnetLine() override { telnet_free(telnet_); }

  int read(std::uint8_t* buf, std::size_t size) override {
    if (received_.empty()) {
      std::uint8_t raw[512];
      int n = read_fd(in_, raw, sizeof raw);
      if (n <= 0) return n;
      std::string kept;
      filter_.filter(raw, static_cast<std::size_t>(n), kept);
      answering_ = true;
      telnet_recv(telnet_, kept.data(), kept.size());
      answering_ = false;
    }
    std::size_t n = std::min(size, received_.size());
    std::memcpy(buf, received_.data(), n);
    received_.erase(0, n);
    return static_cast<int>(n);
  }

  void queue(const std::uint8_t* data, std::size_t size) override {
    telnet_send(telnet_, reinterpret_cast<const char*>(data), size);  // IAC doubled
  }

 private:
  // A client that negotiates without reading gets no more answers once this
  // much waits to be sent.
  static constexpr std::size_t kMaxAnswers = 4096;

  static void event(telnet_t*, telnet_event_t* ev, void* user) {
    auto* self = static_cast<TelnetLine*>(user);
    switch (ev->type) {
      case TELNET_EV_DATA: self->received_.append(ev->data.buffer, ev->data.size); break;
      case TELNET_EV_SEND:
        if (!self->answering_ || self->outbox_.size() < kMaxAnswers)
          self->outbox_.append(ev->data.buffer, ev->data.size);
        break;
      default: break;  // negotiation is answered by libtelnet
    }
  }

  telnet_t* telnet_;
  SubnegotiationFilter filter_;
  bool answering_ = false;  // inside telnet_recv: what libtelnet sends is an answer
  std::string received_;    // the caller's bytes, telnet removed, not yet read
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
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;  // before the line makes it non-blocking
    err = errno;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) error = "cannot connect to " + host_port + ": " + std::strerror(err);
  return fd;
}

}  // namespace odk
