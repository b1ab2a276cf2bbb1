// Calls as a BBS starts them: a drop file, and the caller on a socket, on
// standard input and output, or on a serial line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "call.h"

namespace {

// Runs the real door as a child process and plays both the BBS that starts it and the caller who
// uses it. Each test makes a temporary folder, often puts a drop file built by door32 or doorsys
// in it, starts a Call and then takes turns: wait for a prompt, type the answer. Most of those
// waits are assertions, so a prompt that never comes ends the test there instead of sending keys
// to the wrong screen. The results are read from the caller's screen, the bytes sent, the wall
// file and the exit code: 0 for a normal end, 1 for a hang-up, 2 for the sysop, 3 for the time
// limit, 4 for inactivity and 10 for a call that could not start.
constexpr int kBottomEntryRow = 14;

// Builds the eleven lines of a DOOR32.SYS, each ended by CR LF. The last line, the node, is fixed
// at 2, and the "another node's" case in BrokenDropFileStopsBeforeAnythingIsSent depends on that.
std::string door32(int type, int handle, const std::string& alias, int emulation = 1, int minutes = 30) {
  return std::to_string(type) + "\r\n" + std::to_string(handle) + "\r\n38400\r\nTest BBS\r\n1\r\nReal Name\r\n" +
         alias + "\r\n20\r\n" + std::to_string(minutes) + "\r\n" + std::to_string(emulation) + "\r\n2\r\n";
}

// DOOR.SYS from the fixture, with some lines changed (1-based).
std::string doorsys(std::initializer_list<std::pair<int, std::string>> changes) {
  // Binary mode leaves the CR of each CR LF in place, so the loop below can cut exactly one
  // character from every line. A fixture saved with bare LF would lose real text instead.
  std::ifstream in(fixture("dropfiles/DOOR.SYS"), std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line.substr(0, line.size() - 1));
  // The number must lie within the fixture, since the index is not checked: {18, "2"} replaces
  // lines[17].
  for (const auto& c : changes) lines[static_cast<std::size_t>(c.first - 1)] = c.second;
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

TEST(BbsCall, TelnetSocketFromDoor32) {
  TempDir dir;
  // 0xff is a character of the alias and also telnet's IAC byte, so this name shows whether output
  // is escaped. Handle 3 has to agree with Caller::Fd3 below.
  dir.write("door32.sys", door32(2, 3, "Net Ned\xff"));
  CallSetup s = remote_call(dir, CallSetup::Caller::Fd3, {"-d", dir.path()});
  s.telnet = true;
  Call call(s);
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.screen().dump() << call.errors();
  EXPECT_EQ(call.raw().find("\xff\xfb"), std::string::npos) << "the door starts no negotiation";

  // The size inside is 00 50 by 00 19, which is 80 columns by 25 rows. Only the final y may reach
  // the menu as a key.
  const char naws[] = "\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0y";  // WILL NAWS, its size, a key
  // The length is given because the data holds zero bytes: a plain C string would end after ff fa
  // 1f. The minus one drops the literal's own NUL.
  call.type(std::string(naws, sizeof naws - 1));
  ASSERT_TRUE(call.wait_for("What color do you wanna use?"));
  call.type("\xff\xf1w");  // NOP, White
  ASSERT_TRUE(call.wait_for("Enter your words of wisdom:"));
  // Thirteen bytes: "Hi", three of telnet command, " there", CR and NUL. The count keeps the NUL,
  // which belongs to telnet's form of the Enter key and must not turn up as another key.
  call.type(std::string("Hi\xff\xfd\x01 there\r\0", 13));  // DO ECHO inside the typing, CR NUL
  ASSERT_TRUE(call.wait_for("[Net Ned\xff]-[Hi there]")) << call.screen().dump();
  // 22 is the whole entry: the box's left edge, ten characters of bracketed alias, the dash and
  // ten of bracketed text. The alias has a single 0xff here, while the raw bytes below have two.
  EXPECT_EQ(call.screen().row(kBottomEntryRow).substr(0, 22), "\xb3[Net Ned\xff]-[Hi there]");
  EXPECT_NE(call.raw().find("\xff\xfb\x01"), std::string::npos) << "WILL ECHO answers DO ECHO";
  EXPECT_NE(call.raw().find("Net Ned\xff\xff"), std::string::npos) << "IAC doubled on output";
  call.type("n");
  ASSERT_TRUE(call.wait_for("[Hit a key]:"));
  call.type(std::string("\r\0", 2));
  EXPECT_EQ(call.wait_exit(), 0);
  EXPECT_NE(dir.read("kvxwall.dat").find("\r\nHi there\r\n"), std::string::npos);
}

TEST(BbsCall, StdioWithDoorSys) {
  TempDir dir;
  dir.write("DOOR.SYS", doorsys({}));
  // This call names the drop file itself, with /D; others give -d or -dropfile and only the
  // folder.
  Call call(stdio_call(dir, {"/D", dir.file("DOOR.SYS")}));
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.errors();
  call.type("y");
  ASSERT_TRUE(call.wait_for("What color do you wanna use?"));
  call.type("Y");
  ASSERT_TRUE(call.wait_for("Enter your words of wisdom:"));
  EXPECT_EQ(call.screen().row(21), "[Johnny S]-[");  // the alias, line 36
  // The line ends in LF here, not CR, and must be taken as Enter all the same.
  call.type("from stdio\n");
  ASSERT_TRUE(call.wait_for("[Johnny S]-[from stdio]"));
  EXPECT_EQ(call.leave(), 0);
}

TEST(BbsCall, CallerWithoutAnsiGetsPlainTextAndNoFiles) {
  TempDir dir;
  dir.write("DOOR.SYS", doorsys({{20, "NG"}}));
  Call call(stdio_call(dir, {"-dropfile", dir.path()}));
  ASSERT_TRUE(call.wait_for("Sorry, but this door only supports ANSI capabilities at this time..")) << call.errors();
  ASSERT_TRUE(call.wait_for("[Hit a key]:"));
  call.type("x");
  EXPECT_EQ(call.wait_exit(), 0);
  EXPECT_EQ(call.received().find('\x1b'), std::string::npos) << "no escape byte at all";
  // Backquotes enclose the door's colour codes, so one in the output would mean a code was sent as
  // text.
  EXPECT_EQ(call.received().find('`'), std::string::npos);
  // The refusal has to come before the wall and the word list are created.
  EXPECT_FALSE(dir.exists("kvxwall.dat"));
  EXPECT_FALSE(dir.exists("kvxwall.cus"));
}

TEST(BbsCall, HangingUpAtTheMessagePromptLeavesTheWall) {
  TempDir dir;
  dir.write("DOOR.SYS", doorsys({}));
  Call call(stdio_call(dir, {"-d", dir.path()}));
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
  // Read once the menu is up, so that whatever the door sets up at the start is already in the
  // copy and the comparison at the end shows only what the unfinished entry did.
  std::string wall = dir.read("kvxwall.dat");
  call.type("y");
  ASSERT_TRUE(call.wait_for("What color do you wanna use?"));
  call.type("g");
  ASSERT_TRUE(call.wait_for("Enter your words of wisdom:"));
  call.type("half typ");
  ASSERT_TRUE(call.wait_for("]-[half typ")) << call.screen().dump();  // the door has the keys
  call.hang_up();
  EXPECT_EQ(call.wait_exit(), 1);
  EXPECT_EQ(dir.read("kvxwall.dat"), wall);
}

TEST(BbsCall, KeysThatCameBeforeTheLineEndedAreTaken) {
  TempDir dir;
  CallSetup s = stdio_call(dir, {"-stdio", "-name", "Quick"});
  // A pipe still hands over the bytes written before its writer closed, and only then reports the
  // end of input, so both keys can be read after the hang-up.
  s.stdio = CallSetup::Stdio::Pipes;
  Call call(s);
  call.type("n ");  // No, and a key for the closing screen, then the end of input
  call.hang_up();
  // The code is 0 and not 1: the keys already sent finish the visit before the end of input counts
  // as a hang-up.
  EXPECT_EQ(call.wait_exit(), 0);
  EXPECT_TRUE(call.screen().shows("Version Date: 9/22/97")) << call.screen().dump();
}

TEST(BbsCall, InactivityEndsTheCall) {
  TempDir dir;
  dir.write("DOOR.SYS", doorsys({}));
  Call call(stdio_call(dir, {"-d", dir.path(), "-inactivity", "2"}));
  ASSERT_TRUE(call.wait_for("Are you still there? Press a key, or the call ends soon.", 5000));
  // Cursor down is three bytes but one key, and it answers no menu question, so the call stays at
  // the menu for the second timeout.
  call.type("\x1b[B");  // a key: the warning goes and the clock starts again
  // The repaint arrives some time after the key, so this waits for the warning to go instead of
  // looking once.
  EXPECT_TRUE(call.wait_until([](const Vt& vt) { return !vt.shows("Are you still there?"); }));
  ASSERT_TRUE(call.wait_for("No key for too long", 5000));
  EXPECT_EQ(call.wait_exit(), 4);
}

TEST(BbsCall, TimeLimitEndsTheCall) {
  TempDir dir;
  dir.write("DOOR.SYS", doorsys({{18, "2"}}));  // two seconds left
  Call call(stdio_call(dir, {"-d", dir.path()}));
  ASSERT_TRUE(call.wait_for("Only one minute left in this call!"));
  ASSERT_TRUE(call.wait_for("Your time is up. Back to the BBS...", 5000));
  EXPECT_EQ(call.wait_exit(), 3);
  // The menu was up: the BBS's next prompt goes below everything shown,
  // not into the menu's box.
  const Vt& vt = call.screen();
  EXPECT_EQ(vt.cursor_col(), 0);
  for (int r = vt.cursor_row(); r < 25; ++r) EXPECT_EQ(vt.row(r), "") << "row " << r + 1 << "\n" << vt.dump();
  // The cursor must sit directly under the last text, with no gap. The bottom row, 24, is let
  // through, as there is no room further down.
  EXPECT_TRUE(vt.row(vt.cursor_row() - 1) != "" || vt.cursor_row() == 24) << vt.dump();
}

TEST(BbsCall, SerialLine) {
  TempDir dir;
  Call call(remote_call(dir, CallSetup::Caller::Serial, {"-name", "Sue Serial", "-bps", "2400"}));
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.errors();
  call.type("a");
  ASSERT_TRUE(call.wait_for("[Hit a key]:"));
  call.type("\r");
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
  // Carrier loss at the menu gives the same code as a hang-up on standard input and output.
  call.hang_up();  // carrier drops
  EXPECT_EQ(call.wait_exit(), 1);
}

TEST(BbsCall, Utf8Terminal) {
  TempDir dir;
  CallSetup s = stdio_call(dir, {"-stdio", "-utf8", "-name", "Una"});
  // The test's own terminal must read UTF-8 too, or the screen checks would see the wrong
  // characters.
  s.cp437 = false;
  Call call(s);
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
  // e2 94 8c is the box corner U+250C, which CP437 writes as the single byte da.
  EXPECT_NE(call.received().find("\xe2\x94\x8c"), std::string::npos) << "the corner as UTF-8";
  EXPECT_EQ(call.received().find('\xda'), std::string::npos) << "no CP437 byte";
  call.type("yw");
  ASSERT_TRUE(call.wait_for("Enter your words of wisdom:"));
  // The accented e goes in as the two bytes c3 a9 and must come out as the one CP437 byte 82, on
  // the screen and in the wall file.
  call.type("caf\xc3\xa9\r");
  ASSERT_TRUE(call.wait_for("[Una]-[caf\x82]")) << call.screen().dump();
  EXPECT_EQ(call.leave(), 0);
  EXPECT_NE(dir.read("kvxwall.dat").find("caf\x82\r\n"), std::string::npos);
}

// A BBS that converts the door's CP437 output for each caller passes their
// typing through as it comes: the same words typed on a UTF-8 terminal and
// on a CP437 one are stored alike, in CP437.
TEST(BbsCall, Utf8AndCp437TypingStoreTheSameText) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string typed;
  };
  // The typed bytes must settle the encoding, not -utf8, as the third case shows. They can be told
  // apart: 82 and 85 are continuation bytes in UTF-8 and cannot start a character, while c3 a9 is
  // a complete one.
  const Case kCases[] = {
      {"UTF-8 terminal, CP437 output", {"-stdio", "-name", "Una"}, "caf\xc3\xa9 d\xc3\xa9j\xc3\xa0 vu"},
      {"CP437 terminal, CP437 output", {"-stdio", "-name", "Una"}, "caf\x82 d\x82j\x85 vu"},
      {"CP437 terminal, UTF-8 output", {"-stdio", "-utf8", "-name", "Una"}, "caf\x82 d\x82j\x85 vu"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Call call(stdio_call(dir, c.args));
    ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
    call.type("yw");
    ASSERT_TRUE(call.wait_for("Enter your words of wisdom:"));
    call.type(c.typed + "\r");
    ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
    EXPECT_EQ(call.leave(), 0);
    // The file is compared, not the screen, because the output encoding differs between the cases.
    EXPECT_NE(dir.read("kvxwall.dat").find("\r\ncaf\x82 d\x82j\x85 vu\r\n"), std::string::npos);
  }
}

TEST(BbsCall, PlaceholderHandleFallsBackToStdio) {
  TempDir dir;
  dir.write("door32.sys", door32(2, 77, "Placeholder"));  // descriptor 77 is not open
  Call call(stdio_call(dir, {"-d", dir.path()}));
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.errors();
  EXPECT_EQ(call.leave(), 0);

  // The same drop file again, but now without a usable standard input and output to fall back on,
  // so the bad handle becomes an error that names it.
  CallSetup nothing;
  nothing.stdio = CallSetup::Stdio::Null;
  nothing.args = {"-d", dir.path()};
  nothing.cwd = dir.path();
  Call dead(nothing);
  EXPECT_EQ(dead.wait_exit(), 10);
  EXPECT_NE(dead.errors().find("door32.sys names socket 77"), std::string::npos) << dead.errors();
}

TEST(BbsCall, BrokenDropFileStopsBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::string content;  // empty: no file at all
    const char* says;
    const char* node;
  };
  const Case kCases[] = {
      {"malformed", "2\nseven\n", "has 2 lines, needs at least 10", "1"},
      {"missing", "", "No such file or directory", "1"},
      {"another node's", door32(0, 0, "Node Two", 1, 30), "names node 2, and this is node 1", "1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // An empty content leaves the file out altogether, which is the "missing" case.
    if (!c.content.empty()) dir.write("door32.sys", c.content);
    Call call(stdio_call(dir, {"-d", dir.file("door32.sys"), "-n", c.node}));
    EXPECT_EQ(call.wait_exit(), 10);
    EXPECT_EQ(call.received(), "");
    EXPECT_NE(call.errors().find(dir.file("door32.sys")), std::string::npos) << call.errors();
    EXPECT_NE(call.errors().find(c.says), std::string::npos) << call.errors();
    // The first newline must also be the last character. Empty output would pass this line alone,
    // as both sides would then be npos, but the two checks above have ruled that out.
    EXPECT_EQ(call.errors().find('\n'), call.errors().size() - 1) << "one line";
  }
}

TEST(BbsCall, SysopConsoleMirrorsAndTakesKeys) {
  TempDir dir;
  CallSetup s;
  s.stdio = CallSetup::Stdio::Pty;  // the sysop's terminal
  s.caller = CallSetup::Caller::Fd3;
  s.cp437 = true;
  s.args = {"-handle", "3", "-raw", "-name", "Remote Rita", "-node", "4", "-time", "30"};
  s.cwd = dir.path();
  // No argument names the caller's terminal, so "SyncTERM" in the status line below can only come
  // from this reply.
  s.device_attributes = "\x1b[=67;84;101;114;109;1;156c";  // SyncTERM's
  Call call(s);
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.errors();
  ASSERT_TRUE(call.wait_console("Do you wanna vandallize the wall?")) << call.console_screen().dump();
  ASSERT_TRUE(call.wait_console("Remote Rita  Node 4  30 min left  CP437 SyncTERM REP  ^E end  ^K hang up"))
      << call.console_screen().dump();
  EXPECT_EQ(call.console_screen().row(4), call.screen().row(4));  // the same wall
  EXPECT_FALSE(call.screen().shows("Remote Rita  Node 4"));       // the status line is the sysop's only

  // Ctrl-A: 30 minutes become 35.
  call.type_console("\x01");  // five more minutes
  ASSERT_TRUE(call.wait_console("35 min left")) << call.console_screen().dump();
  call.type_console("a");  // a key from the console is a key from the caller
  ASSERT_TRUE(call.wait_for("[Hit a key]:"));
  // Ctrl-E, the "^E end" of the status line.
  call.type_console("\x05");  // end the call
  ASSERT_TRUE(call.wait_for("The sysop has ended your visit."));
  EXPECT_EQ(call.wait_exit(), 2);
}

// The sysop's other keys: less time (and the five-minute warning it brings
// on), then hanging up.
TEST(BbsCall, SysopTakesTimeAndHangsUp) {
  TempDir dir;
  CallSetup s;
  s.stdio = CallSetup::Stdio::Pty;  // the sysop's terminal
  s.caller = CallSetup::Caller::Fd3;
  s.cp437 = true;
  s.args = {"-handle", "3", "-raw", "-name", "Rita", "-time", "8"};
  s.cwd = dir.path();
  Call call(s);
  ASSERT_TRUE(call.wait_console("8 min left")) << call.console_screen().dump();
  // At eight minutes the warning is not due yet; checking now proves that the key below brings it
  // on.
  EXPECT_FALSE(call.screen().shows("Only five minutes left"));
  // Ctrl-R: 8 less 5 leaves 3, which crosses the five-minute mark in one step.
  call.type_console("\x12");  // five minutes less
  ASSERT_TRUE(call.wait_console("3 min left")) << call.console_screen().dump();
  ASSERT_TRUE(call.wait_for("Only five minutes left in this call!")) << call.screen().dump();
  // Ctrl-K. The caller reads a different farewell than after Ctrl-E, but the exit code is the same
  // 2.
  call.type_console("\x0b");  // hang up
  ASSERT_TRUE(call.wait_for("The sysop is hanging up. Goodbye!")) << call.screen().dump();
  EXPECT_EQ(call.wait_exit(), 2);
}

// The door connects to a port the BBS opened for it.
TEST(BbsCall, ConnectsBackToTheBbs) {
  TempDir dir;
  Call call(remote_call(dir, CallSetup::Caller::Connect, {"-name", "Connie"}));
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.errors();
  EXPECT_EQ(call.leave(), 0);
}

// A DOOR32.SYS comm handle (type 1) is a serial line the door inherits.
TEST(BbsCall, Door32CommHandleThatIsATerminal) {
  TempDir dir;
  dir.write("door32.sys", door32(1, 3, "Comm Carl"));
  Call call(remote_call(dir, CallSetup::Caller::Fd3Tty, {"-d", dir.path()}));
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.errors();
  call.type("yw");
  // Waiting for the alias in the entry prompt also shows that the name was read from the drop
  // file, as no -name is given.
  ASSERT_TRUE(call.wait_for("[Comm Carl]-["));
  call.type("over the wire\r");
  ASSERT_TRUE(call.wait_for("[Comm Carl]-[over the wire]")) << call.screen().dump();
  EXPECT_EQ(call.leave(), 0);
}

}  // namespace
