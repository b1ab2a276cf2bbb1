// Whole local calls of the real kvxwall binary on a pseudo-terminal.
#include <gtest/gtest.h>
#include <termios.h>

#include "call.h"

namespace {

// The setup takes only the folder's path, so each test declares its TempDir before the Call, which
// is then destroyed first.
CallSetup local_call(const TempDir& dir) {
  CallSetup s;
  s.args = {"-local", "-name", "Tess Tester"};
  s.cwd = dir.path();
  return s;
}

// Gives the column where `text` starts in the topmost row that holds it, or -1 if no row does. It
// judges no centring itself: the caller compares the column with the one it expects.
int centred_at(const Vt& vt, const std::string& text) {
  for (int r = 0; r < vt.rows(); ++r) {
    std::size_t at = vt.row(r).find(text);
    if (at != std::string::npos) return static_cast<int>(at);
  }
  return -1;
}

TEST(LocalCall, NoAtOnceEndsWithTheClosingScreen) {
  TempDir dir;
  Call call(local_call(dir));
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.screen().dump();
  call.type("n");
  ASSERT_TRUE(call.wait_for("Version Date: 9/22/97")) << call.screen().dump();
  // The text is 21 characters on a 79-column line, so it starts at column 29; the 29-character
  // title below starts at 25.
  EXPECT_EQ(centred_at(call.screen(), "Version Date: 9/22/97"), (79 - 21) / 2);
  EXPECT_EQ(centred_at(call.screen(), "The Scrivelle Wall v2.3 Alpha"), (79 - 29) / 2);
  ASSERT_TRUE(call.wait_for("[Hit a key]:"));
  call.type(" ");
  EXPECT_EQ(call.wait_exit(), 0);
}

TEST(LocalCall, AboutThenNo) {
  TempDir dir;
  Call call(local_call(dir));
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
  call.type("a");
  ASSERT_TRUE(call.wait_for("[Hit a key]:")) << call.screen().dump();
  EXPECT_TRUE(call.screen().shows("-=-=-=-=")) << call.screen().dump();
  // The prompt has to be gone here, so that seeing it after the next key means the menu was drawn
  // again.
  EXPECT_FALSE(call.screen().shows("vandallize"));
  for (int r = 0; r < 25; ++r) EXPECT_LE(call.screen().row(r).size(), 79u) << r;
  call.type("x");
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.screen().dump();
  call.type("\x1b[A\x1b[A\x1b[A\r");  // three up from No wraps back to No
  ASSERT_TRUE(call.wait_for("Version Date: 9/22/97")) << call.screen().dump();
  call.type("\r");
  EXPECT_EQ(call.wait_exit(), 0);
}

TEST(LocalCall, TerminalSettingsAreRestored) {
  TempDir dir;
  Call call(local_call(dir));
  const termios& before = call.tty_before();
  // By the time the prompt shows, the door has changed the terminal; reading the settings earlier
  // could catch them unchanged.
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
  termios during{};
  ASSERT_EQ(tcgetattr(call.line_fd(), &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);  // raw while the call runs
  call.type("n");
  ASSERT_TRUE(call.wait_for("[Hit a key]:"));
  call.type("q");
  ASSERT_EQ(call.wait_exit(), 0);
  termios after{};
  // Read only after the exit, when the door has had its last chance to put the settings back.
  ASSERT_EQ(tcgetattr(call.line_fd(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(LocalCall, SignalEndsTheCallAndRestoresTheTerminal) {
  TempDir dir;
  Call call(local_call(dir));
  const termios& before = call.tty_before();
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
  kill(call.pid(), SIGTERM);
  // An exit code of 2 means the door caught SIGTERM and ended by itself; killed outright, it could
  // not have restored the terminal.
  EXPECT_EQ(call.wait_exit(), 2);
  termios after{};
  ASSERT_EQ(tcgetattr(call.line_fd(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(StdioCall, CallerOnStandardInputAndOutput) {
  TempDir dir;
  Call call(stdio_call(dir, {"/STDIO", "-name", "Sam"}));
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.screen().dump();
  // In UTF-8 this corner would be the bytes E2 94 8C, with no DA among them.
  EXPECT_NE(call.received().find('\xda'), std::string::npos);  // the box in CP437 bytes
  call.type("N");
  ASSERT_TRUE(call.wait_for("[Hit a key]:"));
  call.type("\r");
  EXPECT_EQ(call.wait_exit(), 0);
}

TEST(StartUp, WithoutACallModeOneLineAndNonZero) {
  TempDir dir;
  CallSetup s;
  // Separate pipes let the test tell standard output, which must stay empty, from the error text.
  s.stdio = CallSetup::Stdio::Pipes;
  s.cwd = dir.path();
  Call call(s);
  EXPECT_EQ(call.wait_exit(), 10);
  EXPECT_EQ(call.received(), "");
  ASSERT_FALSE(call.errors().empty());
  // The first line feed is also the last character, so there is exactly one line. On an empty
  // string both sides would be npos and match, hence the check before it.
  EXPECT_EQ(call.errors().find('\n'), call.errors().size() - 1) << call.errors();
  EXPECT_NE(call.errors().find("-local"), std::string::npos);
}

TEST(StartUp, HelpListsTheOptions) {
  TempDir dir;
  CallSetup s;
  s.stdio = CallSetup::Stdio::Pipes;
  s.args = {"-HELP"};
  Call call(s);
  EXPECT_EQ(call.wait_exit(), 0);
  for (const char* opt : {"-local", "-stdio", "-name", "-help", "Exit codes"})
    EXPECT_NE(call.received().find(opt), std::string::npos) << opt;
}

}  // namespace
