// The caller on a socket: an inherited descriptor speaking telnet (or raw
// bytes), or a TCP connection the door makes to a port the BBS opened.
#pragma once

#include <memory>
#include <string>

#include "doorkit/line.h"

namespace odk {

// The caller's socket, an open descriptor: with telnet unless `raw`.
std::unique_ptr<Line> make_socket_line(int fd, bool raw);

// True when `fd` is an open socket.
bool is_socket(int fd);

// Connects to HOST:PORT over TCP; -1 with `error` set when it cannot.
int connect_to(const std::string& host_port, std::string& error);

}  // namespace odk
