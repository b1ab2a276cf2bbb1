// The echo area's message bases: the door's JAM writer and reader against a
// base Debian's crashmail tossed into, and the *.MSG folder.
#include "wall/ftn/echobase.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "call.h"
#include "child.h"
#include "wall/ftn/jambase.h"

namespace {

std::vector<echomsg> got;
bool keep(const echomsg& m, void*) {
  got.push_back(m);
  return true;
}

std::vector<echomsg> read_all(BaseKind kind, const std::string& base, unsigned long after = 0) {
  got.clear();
  const char* why = nullptr;
  EXPECT_TRUE(readmessages(kind, base.c_str(), after, keep, nullptr, &why)) << (why ? why : "");
  return got;
}

echomsg entry(const char* from, const char* msgid, const char* text) {
  echomsg m{};
  std::snprintf(m.from, sizeof m.from, "%s", from);
  std::snprintf(m.to, sizeof m.to, "All");
  std::snprintf(m.subject, sizeof m.subject, "KVXWALL wall entry");
  std::snprintf(m.msgid, sizeof m.msgid, "%s", msgid);
  std::snprintf(m.oaddr, sizeof m.oaddr, "2:999/1");
  std::snprintf(m.text, sizeof m.text, "%s", text);
  return m;
}

TEST(JamCrc, TestVectors) {
  struct Case {
    const char* text;
    unsigned long crc;
  };
  const Case kCases[] = {
      {"123456789", 0x340BC6D9},        {"All", 0xC4E78E22}, {"ALL", 0xC4E78E22}, {"Sysop", 0x754FADB6},
      {"2:999/1 5f3a0c1d", 0xE7D368EC}, {"", 0xFFFFFFFF}};
  for (const Case& c : kCases) EXPECT_EQ(jamcrc(c.text, std::strlen(c.text)), c.crc) << c.text;
}

// A JAM base as the tosser makes it: crashwrite writes a packet, crashmail
// tosses it into the area, creating the base. The door reads it, writes its
// own message after it, and reads both back.
TEST(JamBase, TheTossersBaseAndTheDoorsOwnWrite) {
  if (std::system("command -v crashmail >/dev/null && command -v crashwrite >/dev/null") != 0)
    GTEST_SKIP() << "needs Debian's crashmail";
  TempDir dir;
  const std::string& r = dir.path();
  dir.write("crashmail.prefs",
            "SYSOP \"Sysop\"\nLOGFILE \"" + r + "/log\"\nDUPEFILE \"" + r + "/dupes\" 200\n" +
                "DEFAULTZONE 2\nINBOUND \"" + r + "/in\"\nOUTBOUND \"" + r + "/out\"\nTEMPDIR \"" + r +
                "/tmp\"\nCREATEPKTDIR \"" + r + "/tmp\"\nPACKETDIR \"" + r + "/pkt\"\nAKA 2:999/2\n" +
                "NODE 2:999/1 \"\" \"\"\nNETMAIL \"NETMAIL\" 2:999/2 JAM \"" + r + "/netmail\"\n" +
                "AREA \"BAD\" 2:999/2 JAM \"" + r + "/bad\"\n" + "AREA \"KVXWALL\" 2:999/2 JAM \"" + r + "/wall\"\n");
  dir.write("text", "\001KVXCOLOR: `bright red`\rfrom the tosser\r");
  for (const char* d : {"in", "out", "tmp", "pkt", "write"}) std::system(("mkdir -p '" + r + "/" + d + "'").c_str());
  std::string cmd = "cd '" + r + "' && crashwrite DIR write FROMNAME 'Tom Tosser' FROMADDR 2:999/1 TOADDR 2:999/2 " +
                    "TONAME All SUBJECT 'KVXWALL wall entry' AREA KVXWALL ORIGIN 'Test A' TEXT text >log.w 2>&1 && " +
                    "crashmail SETTINGS crashmail.prefs TOSSDIR write NOSECURITY >log.t 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << dir.read("log.w") << dir.read("log.t");
  ASSERT_TRUE(dir.exists("wall.jhr")) << dir.read("log.t");

  std::vector<echomsg> tossed = read_all(BaseKind::Jam, r + "/wall");
  ASSERT_EQ(tossed.size(), 1u);
  EXPECT_STREQ(tossed[0].from, "Tom Tosser");
  EXPECT_STREQ(tossed[0].to, "All");
  EXPECT_STREQ(tossed[0].subject, "KVXWALL wall entry");
  EXPECT_FALSE(tossed[0].local);
  EXPECT_EQ(std::string(tossed[0].msgid).rfind("2:999/1", 0), 0u) << tossed[0].msgid;
  EXPECT_STREQ(tossed[0].oaddr, "2:999/1");
  EXPECT_NE(std::strstr(tossed[0].text, "from the tosser\r"), nullptr) << tossed[0].text;
  // The tosser keeps the colour's kludge line as a subfield: it is read back
  // as the line it was.
  EXPECT_NE(std::strstr(tossed[0].text, "\001KVXCOLOR: `bright red`\r"), nullptr) << tossed[0].text;
  EXPECT_EQ(tossed[0].date[2], '/');

  const char* why = nullptr;
  echomsg mine = entry("Door Dora", "2:999/2 0000abcd", "\001KVXCOLOR: `bright green`\rfrom the door\r");
  ASSERT_TRUE(postmessage(BaseKind::Jam, (r + "/wall").c_str(), mine, "KVXWALL 2.3", true, &why)) << why;
  std::vector<echomsg> both = read_all(BaseKind::Jam, r + "/wall");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].number, both[0].number + 1);
  EXPECT_STREQ(both[1].from, "Door Dora");
  EXPECT_STREQ(both[1].msgid, "2:999/2 0000abcd");
  EXPECT_TRUE(both[1].local);
  EXPECT_STREQ(both[1].text, mine.text);
  EXPECT_EQ(read_all(BaseKind::Jam, r + "/wall", both[0].number).size(), 1u) << "only what came after";

  // The index record names the receiver's CRC and the header's place.
  std::string jdx = dir.read("wall.jdx");
  ASSERT_EQ(jdx.size(), 16u);
  EXPECT_EQ(jdx.substr(8, 4), std::string("\x22\x8e\xe7\xc4", 4));  // CRC("all"), little-endian
}

// A JAM message whose text is not all written yet is left for later, and
// the read stops before it; once its text is there it is read whole.
TEST(JamBase, AMessageIsTakenOnlyWhenItsTextIsThere) {
  TempDir dir;
  const char* why = nullptr;
  for (const char* text : {"first one\r", "second one\r"})
    ASSERT_TRUE(postmessage(BaseKind::Jam, dir.file("wall").c_str(), entry("Ann", "2:999/1 1", text), "P", true, &why));
  std::string jdt = dir.read("wall.jdt");
  dir.write("wall.jdt", jdt.substr(0, jdt.size() - 3));  // the second text cut short
  ASSERT_EQ(read_all(BaseKind::Jam, dir.file("wall")).size(), 1u);
  dir.write("wall.jdt", jdt);
  std::vector<echomsg> both = read_all(BaseKind::Jam, dir.file("wall"));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_STREQ(both[1].text, "second one\r");
}

// A base whose files are symlinks (planted by someone who may write the
// base's folder): the door neither writes through them nor reads them.
TEST(JamBase, NeverThroughASymlink) {
  TempDir dir, elsewhere;
  elsewhere.write("profile", "the door user's own file\n");
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
    SCOPED_TRACE(ext);
    for (const char* e : {".jhr", ".jdt", ".jdx"}) std::remove(dir.file(std::string("wall") + e).c_str());
    ASSERT_EQ(symlink(elsewhere.file("profile").c_str(), dir.file(std::string("wall") + ext).c_str()), 0);
    const char* why = nullptr;
    EXPECT_FALSE(
        postmessage(BaseKind::Jam, dir.file("wall").c_str(), entry("Eve", "2:999/1 1", "text\r"), "P", true, &why));
    EXPECT_EQ(elsewhere.read("profile"), "the door user's own file\n");
    got.clear();
    EXPECT_FALSE(readmessages(BaseKind::Jam, dir.file("wall").c_str(), 0, keep, nullptr, &why));
    EXPECT_TRUE(got.empty());
  }
}

TEST(MsgBase, WritesFromTwoUpAndReadsInOrder) {
  TempDir dir;
  const char* why = nullptr;
  EXPECT_TRUE(read_all(BaseKind::Msg, dir.path()).empty());
  dir.write("1.msg", std::string(200, 'x'));  // the tosser's own record: never a message
  for (const char* text : {"first\r", "second\r", "third\r"})
    ASSERT_TRUE(
        postmessage(BaseKind::Msg, dir.path().c_str(), entry("Ann", "2:999/1 00000001", text), "P", true, &why));
  for (const char* n : {"2.msg", "3.msg", "4.msg"}) EXPECT_TRUE(dir.exists(n)) << n;
  dir.write("9.msg", "short");  // cut short just now: left for later, and the read stops there
  std::vector<echomsg> all = read_all(BaseKind::Msg, dir.path());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_STREQ(all[0].text, "first\r");
  EXPECT_STREQ(all[2].text, "third\r");
  EXPECT_TRUE(all[0].local);
  EXPECT_STREQ(all[0].msgid, "");  // a *.MSG message carries its MSGID in the text only
  EXPECT_EQ(read_all(BaseKind::Msg, dir.path(), 3).size(), 1u);
}

// A post takes the number past every message in the folder, found from what
// the import read and a look past it, not from a listing of the area: past
// the tosser's messages since, past one removed among them, in a folder of
// another run, and after a purge that renumbered the area below it.
TEST(MsgBase, APostGoesPastEveryMessage) {
  struct Case {
    const char* name;
    int read_upto;           // messages 2 to this there when the import reads
    std::vector<int> added;  // the tosser's since
    std::vector<int> removed;
    int posted;  // the post's number
  };
  const Case kCases[] = {
      {"nothing since", 10, {}, {}, 11},
      {"the tosser's since", 10, {11, 12, 13}, {}, 14},
      {"one of them removed", 10, {11, 12, 13, 14}, {12}, 15},
      {"all but the newest removed", 10, {11, 12, 13, 14, 15}, {11, 12, 13, 14}, 16},
      {"renumbered below what was read", 10, {}, {4, 5, 6, 7, 8, 9, 10}, 11},
  };
  const std::string whole = std::string(190, '\0') + "text\r" + std::string(1, '\0');
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (int n = 2; n <= c.read_upto; ++n) dir.write(std::to_string(n) + ".msg", whole);
    read_all(BaseKind::Msg, dir.path());
    for (int n : c.added) dir.write(std::to_string(n) + ".msg", whole);
    for (int n : c.removed) std::remove(dir.file(std::to_string(n) + ".msg").c_str());
    const char* why = nullptr;
    ASSERT_TRUE(postmessage(BaseKind::Msg, dir.path().c_str(), entry("Ann", "2:999/1 1", "mine\r"), "P", true, &why));
    std::string mine = dir.read(std::to_string(c.posted) + ".msg");
    EXPECT_NE(mine.find("mine"), std::string::npos) << "not at " << c.posted;
  }
}

// A message the tosser is still writing (its text not yet ended by its NUL)
// is never taken cut short, nor skipped: the read stops before it and takes
// it whole later. One that stays cut short past any write is damaged, and
// passed over.
TEST(MsgBase, AMessageIsTakenOnlyWhenWhole) {
  TempDir dir;
  const char* why = nullptr;
  for (const char* text : {"first\r", "second\r", "third\r"})
    ASSERT_TRUE(
        postmessage(BaseKind::Msg, dir.path().c_str(), entry("Ann", "2:999/1 00000001", text), "P", true, &why));
  std::string whole = dir.read("3.msg");
  dir.write("3.msg", whole.substr(0, whole.size() - 4));  // "seco", no NUL yet
  std::vector<echomsg> got_now = read_all(BaseKind::Msg, dir.path());
  ASSERT_EQ(got_now.size(), 1u) << "2.msg, and nothing from 3 on";
  dir.write("3.msg", whole);
  std::vector<echomsg> later = read_all(BaseKind::Msg, dir.path(), 2);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_STREQ(later[0].text, "second\r");
  dir.write("3.msg", whole.substr(0, whole.size() - 4));
  timeval old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimes(dir.file("3.msg").c_str(), old), 0);
  std::vector<echomsg> past = read_all(BaseKind::Msg, dir.path(), 2);
  ASSERT_EQ(past.size(), 1u) << "the damaged one passed over";
  EXPECT_STREQ(past[0].text, "third\r");
}

// Imports while another process adds messages as fast as it can, each
// whole under its next number, as a tosser does: every message is taken
// once, none passed over. A directory read need not return a name added
// while it runs, yet may return a later one; the read point must never
// pass the one it missed.
TEST(MsgBase, ImportsBesideAWriterMissNothing) {
  TempDir dir;
  constexpr unsigned long kMessages = 5000;
  const std::string& area = dir.path();
  pid_t writer = start_child([&area] {
    std::string body(190, '\0');
    body += "a tossed message\r";
    body += '\0';
    for (unsigned long n = 2; n < kMessages + 2; ++n) {
      std::string temp = area + "/.writing", name = area + "/" + std::to_string(n) + ".msg";
      std::ofstream(temp, std::ios::binary) << body;
      if (std::rename(temp.c_str(), name.c_str()) != 0) return 1;
    }
    return 0;
  });
  ASSERT_GT(writer, 0);
  std::vector<unsigned long> taken;
  unsigned long after = 0;
  int status = 0;
  for (bool done = false; !done;) {
    done = waitpid(writer, &status, WNOHANG) == writer;  // then one more import takes the rest
    for (const echomsg& m : read_all(BaseKind::Msg, area, after)) taken.push_back(m.number);
    if (!taken.empty()) after = taken.back();
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(taken.size(), kMessages);
  for (unsigned long k = 0; k < kMessages; ++k) ASSERT_EQ(taken[k], k + 2) << "in order, each once";
}

}  // namespace
