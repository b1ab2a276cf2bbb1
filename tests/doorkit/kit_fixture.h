// A kit started in this process on one end of a socket pair; the test holds
// the other end as the caller's terminal and reads it through libvterm.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "doorkit/kit.h"
#include "doorkit/loop.h"
#include "doorkit/start.h"
#include "vt.h"

class KitOnSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    odk::reset_kit();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    fcntl(sv_[0], F_SETFL, O_NONBLOCK);
    odk::start_on_fds(sv_[1], sv_[1], true, odk::Charset::Utf8);
  }
  void TearDown() override {
    odk::reset_kit();
    close(sv_[0]);
    close(sv_[1]);
  }
  // Keys the caller has typed, waiting for the kit to read them.
  void type(const std::string& bytes) {
    ASSERT_EQ(write(sv_[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Everything the kit has sent so far, fed to the terminal.
  const Vt& screen() {
    odk::flush();
    char buf[4096];
    ssize_t n;
    while ((n = read(sv_[0], buf, sizeof buf)) > 0) vt_.feed(std::string(buf, static_cast<std::size_t>(n)));
    return vt_;
  }
  // Reads what the kit sends, without flushing it (the kit may be busy in
  // another thread), until `done` holds or five seconds pass.
  template <typename Done>
  bool read_until(Done done) {
    for (int tries = 0; tries < 500; ++tries) {
      char buf[4096];
      ssize_t n;
      while ((n = read(sv_[0], buf, sizeof buf)) > 0) vt_.feed(std::string(buf, static_cast<std::size_t>(n)));
      if (done()) return true;
      usleep(10000);
    }
    return false;
  }
  int sv_[2] = {-1, -1};
  Vt vt_;
};
