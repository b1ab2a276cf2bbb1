// A caller who stops reading can never hold a node: with the door's output
// waiting on a full line, signals, the time limit, inactivity and a line that
// takes nothing end the call with their exit codes, on a socket pair, on
// pipes and on a serial line.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "call.h"

namespace {

struct LineKind {
  const char* name;
  std::function<CallSetup(const TempDir&, std::vector<std::string>)> setup;
};

const LineKind kLines[] = {
    {"socket pair",
     [](const TempDir& dir, std::vector<std::string> args) {
       args.insert(args.begin(), "-stdio");
       CallSetup s = stdio_call(dir, args);
       s.small_buffers = true;
       return s;
     }},
    {"pipes",
     [](const TempDir& dir, std::vector<std::string> args) {
       args.insert(args.begin(), "-stdio");
       CallSetup s = stdio_call(dir, args);
       s.stdio = CallSetup::Stdio::Pipes;
       s.small_buffers = true;
       return s;
     }},
    {"serial line",
     [](const TempDir& dir, std::vector<std::string> args) {
       return remote_call(dir, CallSetup::Caller::Serial, std::move(args));  // and no sysop's console
     }},
};

// Asks for far more output than the line holds (About and back, again and
// again) and reads none of it; returns once the line is full of what the
// door sent.
bool flood(Call& call) {
  if (!call.wait_for("Do you wanna vandallize the wall?")) return false;
  for (int k = 0; k < 300; ++k) call.type("a ");
  for (int tries = 0; tries < 1000 && call.unread() < 2048; ++tries) usleep(10000);
  return call.unread() >= 2048;
}

// Each ending, on every kind of line, with a caller who has stopped reading.
struct Ending {
  const char* name;
  std::vector<std::string> args;
  std::function<void(Call&)> then;  // what happens once the line is full
  int code;
};

void run(const Ending& e) {
  for (const LineKind& line : kLines) {
    SCOPED_TRACE(std::string(e.name) + " on a " + line.name);
    TempDir dir;
    std::vector<std::string> args = {"-name", "Stalled Sam"};
    args.insert(args.end(), e.args.begin(), e.args.end());
    Call call(line.setup(dir, args));
    ASSERT_TRUE(flood(call)) << call.errors();
    e.then(call);
    EXPECT_EQ(call.wait_exit(10000, false), e.code) << call.errors();
  }
}

TEST(StalledCall, SigtermEndsItAsTheSysop) {
  // The last bytes get half a second's grace when the line takes nothing.
  run({"SIGTERM", {}, [](Call& c) { kill(c.pid(), SIGTERM); }, 2});
}

TEST(StalledCall, SighupIsACarrierLoss) {
  run({"SIGHUP", {}, [](Call& c) { kill(c.pid(), SIGHUP); }, 1});
}

TEST(StalledCall, TimeLimitStillEndsIt) {
  run({"time limit", {"-time", "0.03"}, [](Call&) {}, 3});
}

// A caller who keeps typing but never reads: the line has taken nothing for
// the inactivity time (here shorter than the minute it is otherwise), which
// is a lost carrier.
TEST(StalledCall, LineThatTakesNothingIsALostCarrier) {
  run({"line takes nothing",
       {"-inactivity", "1"},
       [](Call& c) {
         for (int k = 0; k < 1000 && c.running(); ++k) {
           c.type("x");  // a key the menu ignores: the caller is not idle
           usleep(10000);
         }
       },
       1});
}

// Inactivity while the door's output is not waiting: a caller who stopped
// reading after one screen.
TEST(StalledCall, InactivityEndsACallerWhoStoppedReading) {
  for (const LineKind& line : kLines) {
    SCOPED_TRACE(line.name);
    TempDir dir;
    Call call(line.setup(dir, {"-name", "Idle Ida", "-inactivity", "1"}));
    ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
    call.type("a");
    EXPECT_EQ(call.wait_exit(10000, false), 4) << call.errors();
  }
}

// A caller who reads a few bytes at a time sees the same screens as a fast
// one: the renderer sends the difference from what was sent.
TEST(StalledCall, SlowReaderEndsWithTheSameScreen) {
  std::string fast;
  for (int slow = 0; slow < 2; ++slow) {
    SCOPED_TRACE(slow ? "slow" : "fast");
    TempDir dir;
    CallSetup s = stdio_call(dir, {"-stdio", "-name", "Sloane"});
    s.small_buffers = true;
    if (slow) s.read_chunk = 3;
    Call call(s);
    ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?", 30000));
    call.type("yrb");  // typed ahead of what the caller has read
    call.type("slow and steady\r");
    const std::string row = "\xb3[Sloane]-[slow and steady]" + std::string(51, '\xc4') + "\xb4";
    if (!slow) {
      ASSERT_TRUE(call.wait_until([&row](const Vt& vt) {
        return vt.row(14) == row && vt.shows("Do you wanna vandallize the wall?");
      })) << call.screen().dump();
      call.settle();
      fast = call.screen().dump();
    } else {
      EXPECT_TRUE(call.wait_until([&fast](const Vt& vt) { return vt.dump() == fast; }, 30000)) << call.screen().dump();
    }
    call.type("n");
    ASSERT_TRUE(call.wait_for("[Hit a key]:", 30000));
    call.type(" ");
    EXPECT_EQ(call.wait_exit(30000), 0);
  }
}

// A client's unasked-for COMPRESS2 never switches the door's telnet to
// inflating: the keys after it are read as typed.
TEST(StalledCall, UnaskedCompressionIsIgnored) {
  TempDir dir;
  CallSetup s = remote_call(dir, CallSetup::Caller::Fd3, {"-handle", "3", "-name", "Zip"});
  s.telnet = true;
  Call call(s);
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.errors();
  call.type(std::string("\xff\xfa\x56\xff\xf0", 5));  // IAC SB COMPRESS2 IAC SE
  call.type("a");
  ASSERT_TRUE(call.wait_for("[Hit a key]:")) << call.screen().dump();
  call.type(" n");
  ASSERT_TRUE(call.wait_for("Version Date: 9/22/97"));
  call.type(" ");
  EXPECT_EQ(call.wait_exit(), 0);
}

}  // namespace
