// The caller's telnet line: subnegotiations the door never agreed to are
// taken out before libtelnet sees them, however the bytes are split.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "doorkit/socket.h"

namespace {

// What the door reads from a telnet line when the client sends `chunks`,
// each in a write of its own and read before the next is sent.
std::string through_telnet(const std::vector<std::string>& chunks) {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::unique_ptr<odk::Line> line = odk::make_socket_line(sv[0], false);
  std::string got;
  for (const std::string& c : chunks) {
    EXPECT_EQ(write(sv[1], c.data(), c.size()), static_cast<ssize_t>(c.size()));
    // As the kit's loop does: read while the socket has bytes (a read that
    // takes only a subnegotiation gives nothing, and more may follow).
    std::uint8_t buf[256];
    for (pollfd p{sv[0], POLLIN, 0};;) {
      int n = line->read(buf, sizeof buf);
      if (n > 0) {
        got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 || poll(&p, 1, 0) != 1) break;
    }
  }
  close(sv[1]);
  return got;
}

std::vector<std::string> bytes_one_by_one(const std::string& s) {
  std::vector<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

TEST(TelnetLine, SubnegotiationsNeverReachTheDoor) {
  const std::string compress2 = "\xff\xfa\x56\xff\xf0";  // IAC SB COMPRESS2 IAC SE: "compress from here on"
  const std::string naws("\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0", 9);
  const std::string iac_inside = std::string("\xff\xfa\x18\x00xt\xff\xffm\xff\xf0", 11);  // IAC IAC inside the body
  struct Case {
    const char* name;
    std::string sent;
    std::string read;
  };
  const Case kCases[] = {
      {"COMPRESS2 before keys", compress2 + "hi", "hi"},
      {"a window size between keys", "a" + naws + "b", "ab"},
      {"a doubled IAC inside a body", iac_inside + "ok", "ok"},
      {"a long body", "\xff\xfa\x18" + std::string(10000, 'x') + "\xff\xf0" + "end", "end"},
      {"a doubled IAC outside is a data byte",
       "\xff\xff"
       "a",
       "\xff"
       "a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(through_telnet({c.sent}), c.read);
    EXPECT_EQ(through_telnet(bytes_one_by_one(c.sent)), c.read) << "split byte by byte";
  }
}

}  // namespace
