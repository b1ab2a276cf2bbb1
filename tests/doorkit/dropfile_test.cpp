/*
 * Feeds drop files of several formats to the reader and compares what comes back. Each entry point
 * returns a DropResult, whose error is empty on success and whose info holds the caller's details.
 * The tests use read_dropfile to parse one file, find_dropfile to search a folder for a node's
 * file, and load_dropfile, which accepts a file or a folder, to check the node as well. Contents
 * come from stored fixtures or are written into a TempDir. Numbered lines inside drop files count
 * from 1.
 */
#include "doorkit/dropfile.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "call.h"

namespace {

using odk::DropInfo;
using Link = DropInfo::Link;

TEST(DropFile, EachFormatFromAFixture) {
  struct Case {
    const char* file;
    const char* format;
    const char* name;
    bool ansi;
    // Seconds, whatever unit the file itself uses; rows for files that hold minutes are written as
    // a product, such as 45 * 60.
    long seconds;
    int node;
    Link link;
    // The descriptor for a socket link; the serial and local rows expect -1.
    int handle;
  };
  const Case kCases[] = {
      {"door32.sys", "DOOR32.SYS", "Neon Jane", true, 45 * 60, 3, Link::Socket, 7},
      {"DOOR.SYS", "DOOR.SYS", "Johnny S", true, 1500, 4, Link::Serial, -1},
      {"DORINFO2.DEF", "DORINFO.DEF", "ALICE COOPER", true, 33 * 60, 2, Link::Serial, -1},
      {"chain.txt", "CHAIN.TXT", "WIZARD", true, 2225, 0, Link::Serial, -1},
      {"SFDOORS.DAT", "SFDOORS.DAT", "Bob Builder", false, 17 * 60, 5, Link::Serial, -1},
      {"CALLINFO.BBS", "CALLINFO.BBS", "CAROL KING", true, 88 * 60, 6, Link::Serial, -1},
      {"ra2/EXITINFO.BBS", "EXITINFO.BBS", "Foo Fighter", true, 40 * 60, 0, Link::Serial, -1},
      {"qbbs/exitinfo.bbs", "EXITINFO.BBS", "ERIN BROCK", true, 15 * 60, 0, Link::Local, -1},
  };
  // An instance number inherited from the shell running the tests must not reach the reader, as
  // the rows below expect fixed node numbers. The variable stays unset for the rest of the
  // process.
  unsetenv("WWIV_INSTANCE");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    odk::DropResult r = odk::read_dropfile(fixture(std::string("dropfiles/") + c.file));
    // A failed ASSERT leaves the whole test, so later rows do not run; a failed EXPECT below lets
    // the loop go on.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.info.format, c.format);
    EXPECT_EQ(r.info.name, c.name);
    EXPECT_EQ(r.info.ansi, c.ansi);
    EXPECT_EQ(r.info.seconds_left, c.seconds);
    EXPECT_EQ(r.info.node, c.node);
    EXPECT_EQ(r.info.link, c.link);
    EXPECT_EQ(r.info.handle, c.handle);
  }
}

// Variants BBSes write: the fallbacks each format has.
TEST(DropFile, Variants) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* file;
    std::string content;
    std::string caller;
    bool ansi;
    long seconds;
    Link link;
  };
  std::string d32 = "0\n-1\n0\nBBS\n1\nReal Name\n\n10\n3600\n0\n1\n";  // LF ends, no alias, seconds
  std::string doorsys31;
  for (int k = 1; k <= 31; ++k) {
    const char* v = k == 1 ? "COM0:" : k == 10 ? "SHORT FORM" : k == 18 ? "" : k == 19 ? "12" : k == 20 ? "NG" : "0";
    doorsys31 += std::string(v) + "\r\n";
  }
  // As WWIV writes it for a caller who turned ANSI off: NG, and line 39
  // "ANSI supported" Y.
  std::string ngwithansi;
  for (int k = 1; k <= 52; ++k) {
    const char* v = k == 1               ? "COM0:"
                    : k == 10            ? "NO ANSI"
                    : k == 19            ? "12"
                    : k == 20            ? "NG"
                    : k == 39            ? "Y"
                    : k == 18 || k == 36 ? ""
                                         : "0";
    ngwithansi += std::string(v) + "\r\n";
  }
  const Case kCases[] = {
      {"DOOR32 real name when no alias, seconds over a day", "DOOR32.SYS", d32, "Real Name", false, 3600, Link::Local},
      {"DOOR.SYS NG is no ANSI whatever line 39 says", "door.sys", ngwithansi, "NO ANSI", false, 12 * 60, Link::Local},
      {"DOOR.SYS 31 lines, minutes only, NG", "door.sys", doorsys31, "SHORT FORM", false, 12 * 60, Link::Local},
      {"DORINFO one-word alias", "dorinfo1.def", "B\nS\nO\nCOM0\n0 BAUD,N,8,1\n0\nZED\n\nX\n0\n10\n5\n", "ZED", false,
       300, Link::Local},
      {"DORINFO NLN is no last name", "dorinfo1.def", "B\nS\nO\nCOM0\n0 BAUD,N,8,1\n0\nROBIN\nNLN\nX\n1\n10\n5\n",
       "ROBIN", true, 300, Link::Local},
      {"a name over 35 characters is cut", "door32.sys", "2\n5\n0\nB\n1\n" + std::string(50, 'n') + "\n\n1\n10\n1\n1\n",
       std::string(35, 'n'), true, 600, Link::Socket},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    dir.write(c.file, c.content);
    odk::DropResult r = odk::read_dropfile(dir.file(c.file));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.info.name, c.caller);
    EXPECT_EQ(r.info.ansi, c.ansi);
    EXPECT_EQ(r.info.seconds_left, c.seconds);
    EXPECT_EQ(r.info.link, c.link);
    // Takes the file away before the next row, since several rows use the same name, some in
    // another case.
    std::remove(dir.file(c.file).c_str());
  }
}

// One row for each way of failing: too few lines, a value outside its set, no caller's name, a
// binary record cut short, and a file name of no known format.
TEST(DropFile, BrokenFilesAreRefusedWithTheReason) {
  TempDir dir;
  struct Case {
    const char* file;
    std::string content;
    const char* reason;
  };
  const Case kCases[] = {
      {"door32.sys", "2\n7\n", "has 2 lines, needs at least 10"},
      {"door32.sys", "telnet\n7\n0\nB\n1\nN\nN\n1\n10\n1\n1\n", "line 1: connection type 'telnet' is not 0, 1 or 2"},
      {"door32.sys", "2\n7\n0\nB\n1\n\n\n1\n10\n1\n1\n", "names no caller"},
      {"DOOR.SYS", "COM1:\n" + std::string(30, '\n'), "line 20: graphics '' is not GR, NG, 7E or RIP"},
      {"DOOR.SYS", "PORT\n", "has 1 lines, needs at least 20"},
      {"SFDOORS.DAT", "1\nN\np\nN\n0\n1\n5\n0\n/\nMAYBE\n", "line 10: ANSI flag 'MAYBE' is not TRUE or FALSE"},
      {"EXITINFO.BBS", std::string(100, '\0'), "is 100 bytes, too short for an EXITINFO.BBS record"},
      {"empty.txt", "", "not a drop file this door reads"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reason);
    dir.write(c.file, c.content);
    odk::DropResult r = odk::read_dropfile(dir.file(c.file));
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(r.error.rfind(dir.file(c.file), 0), 0u) << "the message names the file: " << r.error;
    std::remove(dir.file(c.file).c_str());
  }
  // The loop has removed its files, so door.sys does not exist here and the message must carry the
  // system's own reason.
  odk::DropResult missing = odk::load_dropfile(dir.file("door.sys"), 1);
  EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;
}

// A drop file written for another node than the door's -n is another
// caller's, and refused; one that names no node, or a name that every
// node's file has (DORINFO1.DEF), is taken for any node.
TEST(DropFile, AnotherNodesFileIsRefused) {
  TempDir dir;
  // Nothing in this content tells the node: the same text is accepted for node 3 and refused for
  // node 4 as dorinfo3.def, so the file's name decides.
  std::string dorinfo = "B\nS\nO\nCOM0\n0 BAUD,N,8,1\n0\nPAT\nNLN\nX\n1\n10\n5\n";
  struct Case {
    const char* file;
    std::string content;
    int node;
    bool refused;
  };
  const Case kCases[] = {
      {"door32.sys", "2\n5\n0\nB\n1\nReal\nAli\n1\n10\n1\n3\n", 3, false},
      {"door32.sys", "2\n5\n0\nB\n1\nReal\nAli\n1\n10\n1\n3\n", 2, true},
      {"door32.sys", "2\n5\n0\nB\n1\nReal\nAli\n1\n10\n1\n3\n", 0, false},  // no -n
      {"door32.sys", "2\n5\n0\nB\n1\nReal\nAli\n1\n10\n1\n0\n", 2, false},  // names none
      {"dorinfo1.def", dorinfo, 4, false},
      {"dorinfo3.def", dorinfo, 3, false},
      {"dorinfo3.def", dorinfo, 4, true},
      {"dorinfoa.def", dorinfo, 10, false},  // A is node 10 to one writer, 11 to others
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " as node " + std::to_string(c.node));
    dir.write(c.file, c.content);
    odk::DropResult r = odk::load_dropfile(dir.file(c.file), c.node);
    if (c.refused)
      EXPECT_NE(r.error.find("and this is node " + std::to_string(c.node) + ": it is another caller's drop file"),
                std::string::npos)
          << r.error;
    else
      EXPECT_EQ(r.error, "");
    std::remove(dir.file(c.file).c_str());
  }
}

// DOOR32.SYS line 9 is read by what wrote it: WWIV writes seconds, the
// others minutes; an unknown writer's value over a day's minutes is seconds.
TEST(DropFile, Door32TimeLeftByItsWriter) {
  TempDir dir;
  struct Case {
    const char* writer;
    const char* line9;
    long seconds;
  };
  // The writer's name outranks the size of the value: Synchronet's 1500 is over 1440 and still
  // counts as minutes, giving 90000 seconds. Only "Some BBS" is judged by size, so its 60 becomes
  // 3600 while its 3600 stays.
  const Case kCases[] = {
      {"WWIV 5.9.0", "60", 60},  // one minute left, as WWIV writes it
      {"WWIV 5.9.0", "15180", 15180},     {"Mystic BBS 1.12 A48", "60", 3600},
      {"Synchronet 3.20", "1500", 90000}, {"ENiGMA 1/2 0.0.14", "546", 546 * 60},
      {"Some BBS", "60", 3600},           {"Some BBS", "3600", 3600},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.writer) + " " + c.line9);
    dir.write("door32.sys", std::string("2\r\n5\r\n38400\r\n") + c.writer + "\r\n1\r\nReal\r\nAlias\r\n20\r\n" +
                                c.line9 + "\r\n1\r\n1\r\n");
    odk::DropResult r = odk::read_dropfile(dir.file("door32.sys"));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.info.seconds_left, c.seconds);
  }
}

// A value that is no finite number is no number: a time left of "nan" is
// unknown, an emulation of "inf" is refused.
TEST(DropFile, NotFiniteIsNotANumber) {
  TempDir dir;
  // The C library's strtod accepts all five spellings, so a parse that succeeds does not prove the
  // value usable.
  for (const char* bad : {"nan", "NaN", "inf", "-inf", "infinity"}) {
    SCOPED_TRACE(bad);
    dir.write("door32.sys",
              std::string("2\r\n5\r\n38400\r\nB\r\n1\r\nReal\r\nAlias\r\n20\r\n") + bad + "\r\n1\r\n1\r\n");
    odk::DropResult r = odk::read_dropfile(dir.file("door32.sys"));
    ASSERT_EQ(r.error, "");
    // An unreadable time is not an error: the file is accepted and -1 stands for unknown.
    EXPECT_EQ(r.info.seconds_left, -1);
    dir.write("door32.sys",
              std::string("2\r\n5\r\n38400\r\nB\r\n1\r\nReal\r\nAlias\r\n20\r\n10\r\n") + bad + "\r\n1\r\n");
    r = odk::read_dropfile(dir.file("door32.sys"));
    EXPECT_NE(r.error.find("line 10: emulation"), std::string::npos) << r.error;
  }
}

// The folder fills up from the last choice to the first, and nothing is removed. Each new file
// must therefore win over those already there; written in the opposite order, the later steps
// would prove nothing.
TEST(DropFile, FolderSearchOrderInAnyCase) {
  TempDir dir;
  odk::DropResult none = odk::find_dropfile(dir.path(), 1);
  EXPECT_NE(none.error.find("no drop file there"), std::string::npos);

  const std::string dorinfo = "B\nS\nO\nCOM0\n0\n0\nNODE\nFILE\nX\n1\n10\n5\n";
  dir.write("dorinfo.def", dorinfo);
  // The path comes back spelled as the file is on disk, not in the format's usual capitals.
  EXPECT_EQ(odk::find_dropfile(dir.path(), 3).info.path, dir.file("dorinfo.def"));
  dir.write("DORINFO1.DEF", dorinfo);
  EXPECT_EQ(odk::find_dropfile(dir.path(), 3).info.path, dir.file("DORINFO1.DEF"));
  dir.write("DorInfo3.Def", dorinfo);
  odk::DropResult node3 = odk::find_dropfile(dir.path(), 3);
  EXPECT_EQ(node3.info.path, dir.file("DorInfo3.Def"));
  // The content names no node, so the 3 comes from the digit in the file's name.
  EXPECT_EQ(node3.info.node, 3);
  dir.write("Door.Sys", "");  // DOOR.SYS comes first, even when it is broken
  // An error naming Door.Sys shows that the search stops at the first match and does not fall back
  // to the readable DorInfo3.Def.
  EXPECT_NE(odk::find_dropfile(dir.path(), 3).error.find("Door.Sys"), std::string::npos);
  dir.write("DOOR32.SYS", "0\n0\n0\nB\n1\nFirst\n\n1\n10\n1\n1\n");
  // Here load_dropfile is given the folder. The empty Door.Sys is still in it, so reading "First"
  // proves that DOOR32.SYS is tried earlier.
  odk::DropResult first = odk::load_dropfile(dir.path(), 3);
  EXPECT_EQ(first.info.format, "DOOR32.SYS");
  EXPECT_EQ(first.info.name, "First");
}

}  // namespace
