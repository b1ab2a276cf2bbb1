// What the sysop reads: the log a hostile caller cannot flood, notices that
// reach the log wherever standard error goes, and a listing that shows the
// callers' text on today's terminals and never acts on them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "call.h"

namespace {

std::vector<std::string> lines_with(const std::string& log, const std::string& text) {
  std::vector<std::string> found;
  for (std::size_t start = 0, lf; (lf = log.find('\n', start)) != std::string::npos; start = lf + 1)
    if (log.substr(start, lf - start).find(text) != std::string::npos) found.push_back(log.substr(start, lf - start));
  return found;
}

// A caller who never reads types a banned word a thousand times: the log
// keeps the first five refusals and one line that counts the rest.
TEST(SysopLog, ACallerRetryingABannedWordAddsAFewLinesAtMost) {
  TempDir dir;
  CallSetup s = stdio_call(dir, {"-stdio", "-name", "Rude Rob"});
  s.small_buffers = true;
  Call call(s);
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
  call.type("yw");                                // from here on nothing is read
  constexpr int kTries = 1000, kTriesATime = 40;  // 240 keys: within what the door holds typed ahead
  for (int done = 0; done < kTries; done += kTriesATime) {
    std::string keys;
    for (int k = 0; k < kTriesATime; ++k) keys += "shit\r ";  // the message, then a key at "[Hit a key]"
    ASSERT_TRUE(call.wait_idle()) << done;
    call.type(keys);
  }
  ASSERT_TRUE(call.wait_idle());
  call.type("clean at last\rn ");
  EXPECT_EQ(call.wait_exit(20000, false), 0) << call.errors();

  std::string log = dir.read("kvxwall.log");
  EXPECT_EQ(lines_with(log, "\trefused\t").size(), 5u) << log;
  std::vector<std::string> more = lines_with(log, "\trefusals\t");
  ASSERT_EQ(more.size(), 1u) << log;
  EXPECT_NE(more[0].find("\tRude Rob\trefusals\t\t\t995"), std::string::npos) << more[0];
  EXPECT_EQ(lines_with(log, "\tadded\t").size(), 1u);
  // Five refusals, the count, the add and the two files made: nine lines.
  EXPECT_LE(log.size(), 9u * 1024) << log;
}

// ENiGMA's socket mode: the caller on a socket of its own, standard error
// a pseudo-terminal nobody reads. The notices are in the log all the same.
TEST(SysopLog, NoticesReachTheLogWhenStandardErrorIsUnread) {
  TempDir dir;
  CallSetup s = remote_call(dir, CallSetup::Caller::Fd3, {"-handle", "3", "-name", "Ena"});
  s.stderr_pty = true;
  Call call(s);
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
  EXPECT_EQ(call.leave(), 0);
  std::string log = dir.read("kvxwall.log");
  EXPECT_EQ(lines_with(log, "\tEna\tnotice\t\tCREATING [KVXWALL.CUS]\t").size(), 1u) << log;
  EXPECT_EQ(lines_with(log, "\tEna\tnotice\t\tCREATING [KVXWALL.DAT]\t").size(), 1u) << log;
}

// Standard error is the caller's line and the log cannot be written: the
// notices go to the system log, never to the caller.
TEST(SysopLog, NoticesNeverReachTheCallerWhenTheLogCannotBeWritten) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("kvxwall.log").c_str(), 0755), 0);
  CallSetup s;  // a pseudo-terminal on descriptors 0, 1 and 2, as WWIV's STDIO mode
  s.args = {"-stdio", "-name", "Will"};
  s.cwd = dir.path();
  Call call(s);
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
  EXPECT_EQ(call.leave(), 0);
  EXPECT_TRUE(dir.exists("kvxwall.dat"));  // the notices were there to give
  EXPECT_EQ(call.received().find("CREATING"), std::string::npos) << call.received();
  EXPECT_EQ(call.received().find("kvxwall:"), std::string::npos) << call.received();
}

// A wall whose entries hold what callers and other systems can put there:
// CP437 letters with accents, box characters, the byte an 8-bit terminal
// takes for CSI (0x9B) and an escape that would clear the screen.
std::string hostile_wall() {
  std::string wall;
  const char* msgs[] = {
      "Gr\x81\xE1"
      "e aus M\x81nchen",
      "\xDA\xC4\xC4\xBF box \xB3\xB3 \xC0\xC4\xD9",
      "cent \x9B"
      "2J sign",
      "esc \x1B[2J here"};
  for (int k = 0; k < 11; ++k)
    wall += std::string("`bright cyan`\r\n") + msgs[k % 4] + "\r\n12/22/26\r\n" + (k % 2 ? "Joe" : "Jos\x82") + "\r\n";
  return wall;
}

Call list_in(const TempDir& dir, const std::string& lang) {
  CallSetup s;
  s.stdio = CallSetup::Stdio::Pipes;
  s.args = {"-list"};
  s.cwd = dir.path();
  s.lang = lang;
  return Call(s);
}

TEST(SysopLog, ListingOnAUtf8TerminalShowsTheCharactersAndNoControlActs) {
  TempDir dir;
  dir.write("kvxwall.dat", hostile_wall());
  dir.write("kvxwall.cus", "none\r\n");
  Call list = list_in(dir, "C.UTF-8");
  ASSERT_EQ(list.wait_exit(), 0);
  Vt vt(30, 132);
  std::string out;
  for (char c : list.received()) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  vt.feed(out);                                                       // as a UTF-8 terminal shows it
  ASSERT_NE(vt.row(0).find("date"), std::string::npos) << vt.dump();  // nothing cleared the screen
  // Each CP437 glyph back as the same CP437 byte, in the column it should be.
  EXPECT_EQ(vt.row(1).substr(0, 35), " 1  12/22/26  Jos\x82" + std::string(17, ' ')) << vt.dump();
  EXPECT_NE(vt.row(1).find("Gr\x81\xE1"
                           "e aus M\x81nchen"),
            std::string::npos)
      << vt.dump();
  EXPECT_NE(vt.row(2).find("\xDA\xC4\xC4\xBF box \xB3\xB3 \xC0\xC4\xD9"), std::string::npos) << vt.dump();
  EXPECT_NE(vt.row(3).find("cent \x9B"
                           "2J sign"),
            std::string::npos)
      << vt.dump();
  EXPECT_NE(vt.row(4).find("esc \\x1B[2J here"), std::string::npos) << vt.dump();
  EXPECT_EQ(vt.row(1).find("Gr"), vt.row(4).find("esc"));  // the message column lines up
  EXPECT_NE(vt.row(12).find("-remove"), std::string::npos) << vt.dump();
  EXPECT_EQ(list.errors(), "");
}

TEST(SysopLog, ListingOnAnEightBitTerminalHasNoControlByte) {
  TempDir dir;
  dir.write("kvxwall.dat", hostile_wall());
  Call list = list_in(dir, "C");
  ASSERT_EQ(list.wait_exit(), 0);
  for (char c : list.received()) {
    auto b = static_cast<unsigned char>(c);
    ASSERT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F && (b < 0x80 || b >= 0xA0))) << int(b);
  }
  EXPECT_NE(list.received().find("\xDA\xC4\xC4\xBF box"), std::string::npos);  // CP437 as it is
  EXPECT_NE(list.received().find("cent \\x9B2J"), std::string::npos);
  EXPECT_EQ(list.errors(), "");
}

// The sysop's own commands: a notice on standard error is a line of its
// own, and it is logged as a call's are.
TEST(SysopLog, ListingsNoticeIsALineOfItsOwn) {
  TempDir dir;
  Call list = list_in(dir, "C.UTF-8");
  ASSERT_EQ(list.wait_exit(), 0);
  EXPECT_EQ(list.errors(), "kvxwall: CREATING [KVXWALL.DAT]\n");
  EXPECT_EQ(list.received().find("CREATING"), std::string::npos);
  EXPECT_EQ(lines_with(dir.read("kvxwall.log"), "\tnotice\t\tCREATING [KVXWALL.DAT]\t").size(), 1u);
}

}  // namespace
