// The door asks a remote caller's terminal what it is: libvterm answers as
// a UTF-8 or a CP437 terminal, with another terminal's device attributes,
// or not at all, and the test types answers itself, a byte at a time.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <regex>

#include "call.h"

namespace {

const std::string kProbe = "\r\xC2\xA0\x1b[6n\r  \x1b[c\x1b[999;999H\x1b[6n";
const std::string kSyncTerm = "\x1b[=67;84;101;114;109;1;156c";

// The log's call line of a call in `dir`: its detail, the terminal found.
std::string call_line(const TempDir& dir) {
  std::string log = dir.read("kvxwall.log");
  std::size_t at = log.find("\tcall\t\t\t");
  if (at == std::string::npos) return "";
  at += 8;
  return log.substr(at, log.find('\n', at) - at);
}

// Two screens cell for cell: characters, colours and the cursor.
void expect_same_screen(const Vt& a, const Vt& b) {
  for (int r = 0; r < a.rows(); ++r)
    for (int c = 0; c < a.cols(); ++c) {
      ASSERT_EQ(a.ch(r, c), b.ch(r, c)) << "row " << r << " col " << c << "\n" << a.dump() << b.dump();
      ASSERT_EQ(a.attr(r, c), b.attr(r, c)) << "row " << r << " col " << c;
    }
  EXPECT_EQ(a.cursor_row(), b.cursor_row());
  EXPECT_EQ(a.cursor_col(), b.cursor_col());
}

bool has_rep(const std::string& bytes) { return std::regex_search(bytes, std::regex("\x1b\\[[0-9]*b")); }

CallSetup caller(const TempDir& dir, bool cp437, std::vector<std::string> args) {
  CallSetup s = stdio_call(dir, std::move(args));
  s.cp437 = cp437;
  return s;
}

// The wall and its menu, from a call that was told the charset: what the
// caller must see whatever the probe found.
struct Reference {
  TempDir dir;
  std::unique_ptr<Call> call;
  Reference(bool cp437) {
    call = std::make_unique<Call>(caller(dir, cp437, {"-stdio", "-name", "Pat", cp437 ? "-cp437" : "-utf8"}));
    EXPECT_TRUE(call->wait_for("Do you wanna vandallize the wall?"));
  }
};

TEST(TerminalProbe, AnswersSetTheCharsetAndRep) {
  struct Case {
    const char* what;
    bool cp437;
    std::string device_attributes;  // "": libvterm's own
    const char* logged;
    bool rep;
  };
  const Case kCases[] = {
      {"a CP437 terminal", true, "", "CP437 (the terminal's answer), VT100-compatible, REP off, 80x25", false},
      {"a UTF-8 terminal", false, "", "UTF-8 (the terminal's answer), VT100-compatible, REP off, 80x25", false},
      {"SyncTERM", true, kSyncTerm, "CP437 (the terminal's answer), SyncTERM 1.156, REP on, 80x25", true},
      {"VTE", false, "\x1b[?65;1;9c", "UTF-8 (the terminal's answer), VTE, REP on, 80x25", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Reference ref(c.cp437);
    TempDir dir;
    CallSetup s = caller(dir, c.cp437, {"-stdio", "-name", "Pat"});
    s.device_attributes = c.device_attributes;
    Call call(s);
    ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.errors();
    EXPECT_EQ(call.received().substr(0, kProbe.size()), kProbe);
    expect_same_screen(call.screen(), ref.call->screen());
    EXPECT_EQ(has_rep(call.received()), c.rep);
    if (c.rep) {
      EXPECT_LT(call.received().size(), ref.call->received().size());
    }
    bool utf8 = call.received().find("\xe2\x94\x8c") != std::string::npos;  // the wall's corner
    EXPECT_EQ(utf8, !c.cp437);
    EXPECT_EQ(call.leave(), 0);
    EXPECT_EQ(call_line(dir), c.logged);
  }
}

// A terminal that never answers: after the wait, the caller gets what a
// call told the charset sends, byte for byte, after the probe's bytes.
TEST(TerminalProbe, SilentTerminalGetsTodaysOutput) {
  TempDir dir, ref_dir;
  CallSetup s = caller(dir, true, {"-stdio", "-name", "Pat"});
  s.silent = true;
  Call call(s);
  Call ref(caller(ref_dir, true, {"-stdio", "-name", "Pat", "-cp437"}));
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
  ASSERT_TRUE(ref.wait_for("Do you wanna vandallize the wall?"));
  expect_same_screen(call.screen(), ref.screen());
  EXPECT_EQ(call.leave(), 0);
  EXPECT_EQ(ref.leave(), 0);
  EXPECT_EQ(call.received(), kProbe + ref.received());
  EXPECT_EQ(call_line(dir), "CP437 (no answer), REP off");
  EXPECT_EQ(call_line(ref_dir), "CP437 (-cp437), not asked, REP off");
}

// Answers that come after the first screen (the door waits a moment only),
// a byte at a time, each in a read of its own: the screen is drawn again in
// UTF-8, REP goes out from then on, the sysop is told, and no answer is
// ever a key, a later one neither.
TEST(TerminalProbe, LateAndSplitAnswersChangeTheScreenAndAreNotKeys) {
  Reference ref(false);
  TempDir dir;
  CallSetup s = caller(dir, false, {"-stdio", "-name", "Pat"});
  s.silent = true;
  Call call(s);
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
  std::size_t first = call.received().size();
  EXPECT_EQ(call.received().find("\xe2\x94\x8c"), std::string::npos) << "CP437 until it answers";
  auto byte_by_byte = [&call](const std::string& bytes) {
    for (char b : bytes) {
      call.type(std::string(1, b));
      ASSERT_TRUE(call.wait_idle());  // the door has read it, and waits for more
    }
  };
  byte_by_byte("\x1b[1;2R");      // one column moved: UTF-8
  byte_by_byte("\x1b[?65;1;9c");  // VTE's: it repeats characters
  byte_by_byte("\x1b[25;80R");
  // Drawn again: every row as the reference has it, the menu's last one too.
  ASSERT_TRUE(call.wait_until([&ref](const Vt& v) {
    for (int r = 0; r < v.rows(); ++r)
      if (v.row(r) != ref.call->screen().row(r)) return false;
    return true;
  })) << call.screen().dump();
  expect_same_screen(call.screen(), ref.call->screen());
  EXPECT_NE(call.received().find("\xe2\x94\x8c", first), std::string::npos) << "UTF-8 out";
  EXPECT_FALSE(has_rep(call.received().substr(0, first))) << "no REP before the answer";
  EXPECT_TRUE(has_rep(call.received().substr(first))) << "and REP from then on";
  call.type("yw");  // Yes, White
  ASSERT_TRUE(call.wait_for("Enter your words of wisdom:"));
  call.type("h");
  call.type(std::string("\x1b[?1;2c\0", 8));  // a late answer, with the NUL some terminals add
  call.type("i\x1b[5;3R");
  call.type(kSyncTerm + "!\r");
  ASSERT_TRUE(call.wait_for("[Pat]-[hi!]")) << call.screen().dump();
  EXPECT_EQ(call.leave(), 0);
  EXPECT_NE(dir.read("kvxwall.dat").find("\r\nhi!\r\n"), std::string::npos);
  EXPECT_EQ(call_line(dir), "CP437 (no answer), REP off");
  EXPECT_NE(dir.read("kvxwall.log")
                .find("answered after the first screen: UTF-8 (the terminal's late answer), VTE, REP on, 80x25"),
            std::string::npos)
      << dir.read("kvxwall.log");
}

// The call ends as it should while the door waits for the answers.
TEST(TerminalProbe, EndsWhileWaitingForTheAnswers) {
  struct Case {
    const char* what;
    std::function<void(Call&)> end;
    int code;
  };
  const Case kCases[] = {
      {"SIGTERM", [](Call& c) { kill(c.pid(), SIGTERM); }, 2},
      {"a hang-up", [](Call& c) { c.hang_up(); }, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CallSetup s = caller(dir, true, {"-stdio", "-name", "Pat"});
    s.silent = true;
    Call call(s);
    ASSERT_TRUE(call.wait_until([&call](const Vt&) { return call.received().find(kProbe) != std::string::npos; }));
    ASSERT_TRUE(call.wait_idle());  // in the wait
    c.end(call);
    EXPECT_EQ(call.wait_exit(), c.code);
  }
}

// No question where the answer is known or no escape may be sent.
TEST(TerminalProbe, NotAskedWhenTheCharsetIsKnown) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool pty;
    const char* logged;
  };
  const Case kCases[] = {
      {"-cp437", {"-stdio", "-name", "Pat", "-cp437"}, false, "CP437 (-cp437), not asked, REP off"},
      {"-utf8", {"-stdio", "-name", "Pat", "-utf8"}, false, "UTF-8 (-utf8), not asked, REP off"},
      {"a local call", {"-local", "-name", "Pat"}, true, "UTF-8 (the locale), local, REP off"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CallSetup s = caller(dir, false, c.args);
    if (c.pty) s.stdio = CallSetup::Stdio::Pty;
    Call call(s);
    ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.errors();
    EXPECT_EQ(call.leave(), 0);
    EXPECT_EQ(call.received().find("\x1b[6n"), std::string::npos);
    EXPECT_EQ(call.received().find("\x1b[c"), std::string::npos);
    EXPECT_EQ(call_line(dir), c.logged);
  }
}

}  // namespace
