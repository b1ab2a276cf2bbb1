// The door as BBSes run it on the sysop's terminal: its console only where
// the terminal is the door's own to take, the terminal left as it was
// found, and the last bytes of a call on a pseudo-terminal never lost to a
// relay that stops when the door exits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "call.h"

namespace {

// WWIV's STDIO mode: the door on a pseudo-terminal whose relay reads a byte
// at a time and stops as soon as the door has gone. The caller types the
// whole way out ahead, so the closing screen and the last bytes are written
// just before the door exits.
TEST(BbsTerminal, ARelayThatStopsAtTheDoorsExitGetsEveryByte) {
  TempDir dir;
  for (int n = 0; n < 20; ++n) {
    SCOPED_TRACE("call " + std::to_string(n + 1));
    CallSetup s;  // a pseudo-terminal on descriptors 0, 1 and 2
    s.args = {"-stdio", "-name", "Wanda"};
    s.cwd = dir.path();
    Call call(s);
    ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
    call.type("n ");
    ASSERT_EQ(call.relay_until_exit(), 0);
    const std::string& got = call.received();
    EXPECT_NE(got.find("Version Date: 9/22/97"), std::string::npos);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.substr(got.size() - 4), "\x1b[0m") << "the last bytes";
  }
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// One door for a caller on a socket, started by the BBS (this process) on
// the BBS's own terminal `tty`; in a process group of its own with
// `background`.
struct Door {
  pid_t pid = -1;
  int caller = -1;  // the caller's end
  std::string got;
};

Door start_door(int tty, const std::string& dir, const std::string& name, bool background) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) _exit(3);
  Door d;
  d.pid = fork();
  if (d.pid == 0) {
    if (background) setpgid(0, 0);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    dup2(sv[1], 3);
    for (int fd = 4; fd < 256; ++fd) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(kvxwall_binary().c_str(), "kvxwall", "-handle", "3", "-name", name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  d.caller = sv[0];
  return d;
}

// Reads the caller's end until `text` has come (ten seconds at most).
bool caller_sees(Door& d, const std::string& text) {
  for (int waited = 0; waited < 10000 && d.got.find(text) == std::string::npos; waited += 10) {
    pollfd p{d.caller, POLLIN, 0};
    char buf[4096];
    if (poll(&p, 1, 10) == 1) {
      ssize_t n = read(d.caller, buf, sizeof buf);
      if (n <= 0) return false;
      d.got.append(buf, static_cast<std::size_t>(n));
    }
  }
  return d.got.find(text) != std::string::npos;
}

// The caller leaves: the door's exit code.
int leave(Door& d) {
  if (!caller_sees(d, "vandallize")) return -1;
  if (write(d.caller, "n", 1) != 1 || !caller_sees(d, "[Hit a key]:") || write(d.caller, " ", 1) != 1) return -1;
  int status = 0;
  for (int waited = 0; waited < 10000 && waitpid(d.pid, &status, WNOHANG) == 0; waited += 10) {
    char buf[4096];
    (void)!read(d.caller, buf, sizeof buf);  // what is left
    usleep(10000);
  }
  close(d.caller);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `bbs` as a BBS in the foreground of a terminal of its own (the
// session leader, the terminal its controlling terminal) while this
// process reads what the terminal shows. Returns the BBS's exit code and
// what the terminal showed.
int run_bbs(const std::function<int(int tty)>& bbs, std::string& shown) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    _exit(bbs(slave));
  }
  close(slave);
  int status = 0;
  fcntl(master, F_SETFL, O_NONBLOCK);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0)
      shown.append(buf, static_cast<std::size_t>(n));
    else
      usleep(5000);
  }
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// MagickaBBS in the foreground of the sysop's terminal with two callers in
// socket-mode doors at once: the first door takes the console, the second
// leaves the terminal alone, and when both have ended (the first one
// first) the terminal's settings are what they were.
TEST(BbsTerminal, TwoDoorsOnOneTerminalLeaveItAsItWas) {
  TempDir dir;
  std::string shown;
  int code = run_bbs(
      [&](int tty) {
        termios before{}, after{};
        tcgetattr(tty, &before);
        Door a = start_door(tty, dir.path(), "Ann", false);
        if (!caller_sees(a, "vandallize")) return 2;
        Door b = start_door(tty, dir.path(), "Bob", false);
        if (!caller_sees(b, "vandallize")) return 2;
        if (leave(a) != 0 || leave(b) != 0) return 2;
        tcgetattr(tty, &after);
        return same_settings(before, after) ? 0 : 1;
      },
      shown);
  EXPECT_EQ(code, 0) << (code == 1 ? "the terminal's settings changed" : "a door did not run its call");
  EXPECT_NE(shown.find("Ann"), std::string::npos) << "the first door's console shows its caller";
}

// A door the BBS starts outside the terminal's foreground group (a BBS that
// forks into the background, or behind the sysop's shell): no console, and
// the terminal untouched while the call goes on.
TEST(BbsTerminal, ADoorOutsideTheForegroundGroupLeavesTheTerminalAlone) {
  TempDir dir;
  std::string shown;
  int code = run_bbs(
      [&](int tty) {
        termios before{}, during{}, after{};
        tcgetattr(tty, &before);
        Door d = start_door(tty, dir.path(), "Bea", true);
        if (!caller_sees(d, "vandallize")) return 2;
        tcgetattr(tty, &during);
        if (leave(d) != 0) return 2;
        tcgetattr(tty, &after);
        return same_settings(before, during) && same_settings(before, after) ? 0 : 1;
      },
      shown);
  EXPECT_EQ(code, 0) << (code == 1 ? "the terminal's settings changed" : "the door did not run its call");
  EXPECT_EQ(shown.find("vandallize"), std::string::npos) << "no console: " << shown;
}

// A BBS that passes the caller's keys on at once (MagickaBBS with
// Stdio = true) writes them into the door's pseudo-terminal before the door
// has set raw mode: they are the caller's first keys, not thrown away.
TEST(BbsTerminal, KeysTypedBeforeTheDoorStartsAreTaken) {
  TempDir dir;
  CallSetup s;
  s.args = {"-stdio", "-cp437", "-name", "Quick Quinn"};
  s.cwd = dir.path();
  s.typed_ahead = "yw";  // Yes, then White
  Call call(s);
  ASSERT_TRUE(call.wait_for("Enter your words of wisdom:")) << call.screen().dump();
  call.type("typed ahead\r");
  ASSERT_TRUE(call.wait_for("[Quick Quinn]-[typed ahead]")) << call.screen().dump();
  EXPECT_EQ(call.leave(), 0);
}

}  // namespace
