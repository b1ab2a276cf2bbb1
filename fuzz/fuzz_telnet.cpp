// The telnet path: whatever a client sends is read without harm, and what the
// door sends arrives whole, IAC doubled, at a telnet client.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// libtelnet's header needs size_t declared before it.
#include <libtelnet.h>

#include "doorkit/socket.h"

namespace {
void collect(telnet_t*, telnet_event_t* ev, void* user) {
  if (ev->type == TELNET_EV_DATA) static_cast<std::string*>(user)->append(ev->data.buffer, ev->data.size);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
  {
    auto line = odk::make_socket_line(sv[1], false);
    if (size && write(sv[0], data, size) != static_cast<ssize_t>(size)) std::abort();
    std::uint8_t buf[512];
    for (int reads = 0; reads < 64; ++reads)
      if (line->read(buf, sizeof buf) <= 0) break;

    // Output: the peer's telnet decoder gets exactly the bytes sent.
    line->queue(data, size);
    while (line->queued() > 0)
      if (line->drain() < 0) std::abort();
    std::string got;
    telnet_t* client = telnet_init(nullptr, collect, 0, &got);
    char in[4096];
    ssize_t n;
    shutdown(sv[1], SHUT_WR);
    while ((n = read(sv[0], in, sizeof in)) > 0) telnet_recv(client, in, static_cast<std::size_t>(n));
    telnet_free(client);
    // What the door answered to the client's negotiation comes before the data;
    // the data itself ends the stream.
    if (got.size() < size || got.compare(got.size() - size, size, reinterpret_cast<const char*>(data), size) != 0)
      __builtin_trap();
  }
  close(sv[0]);
  close(sv[1]);
  return 0;
}
