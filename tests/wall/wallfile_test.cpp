#include "wall/wallfile.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "child.h"
#include "wall/addentry.h"
#include "wall_fixture.h"

namespace {

// 62 characters, which with the 10 of the default name make the 72 that the first test sums;
// changing either length alone breaks that check.
const char* const kDefaultMessage = "The Scrivelle Wall v2.3 Alpha Programmed by Dax Korrin. Reset.";

class WallFile : public InWallDir {
 protected:
  kvxwall wall[kWallEntries];

  // What the console gets: the door's own notices on standard output, the
  // sysop's lines on standard error.
  std::string load_capturing_console() {
    // Both streams are captured at once and joined with standard output first, so the result does
    // not tell in which order lines on different streams came.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    loadwall(wall);
    std::string err = testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout() + err;
  }

  // A file of 44 lines "c<k>", "m<k>", "d<k>", "n<k>" for records k = 0..10,
  // with `line_end` after each.
  static std::string numbered(const std::string& line_end) {
    std::string s;
    for (int k = 0; k < kWallEntries; ++k)
      for (char f : {'c', 'm', 'd', 'n'}) s += f + std::to_string(k) + line_end;
    return s;
  }

  // Records from `records` on must have four empty fields: with 3, wall[2] holds c2, m2, d2, n2
  // and wall[3] to wall[10] hold empty strings.
  void expect_numbered(int records = kWallEntries) {
    for (int k = 0; k < kWallEntries; ++k) {
      SCOPED_TRACE(k);
      std::string n = std::to_string(k);
      EXPECT_STREQ(wall[k].tcolor, k < records ? ("c" + n).c_str() : "");
      EXPECT_STREQ(wall[k].tmsg, k < records ? ("m" + n).c_str() : "");
      EXPECT_STREQ(wall[k].tdate, k < records ? ("d" + n).c_str() : "");
      EXPECT_STREQ(wall[k].tname, k < records ? ("n" + n).c_str() : "");
    }
  }
};

TEST_F(WallFile, MissingFileIsCreatedWithElevenDefaultRecords) {
  std::string console = load_capturing_console();
  // The notice starts with a line feed and ends without one, so the comparison is exact on both
  // sides.
  EXPECT_EQ(console, "\nCREATING [KVXWALL.DAT]");
  bool crlf = false;
  std::vector<std::string> l = lines("kvxwall.dat", &crlf);
  ASSERT_EQ(l.size(), 44u);
  EXPECT_TRUE(crlf);
  for (int k = 0; k < kWallEntries; ++k) {
    EXPECT_EQ(l[4 * k], "`bright cyan`");
    EXPECT_EQ(l[4 * k + 1], kDefaultMessage);
    EXPECT_EQ(l[4 * k + 2], "9/22/97");
    EXPECT_EQ(l[4 * k + 3], "Dax Korrin");
    EXPECT_STREQ(wall[k].tmsg, kDefaultMessage);
    EXPECT_STREQ(wall[k].tname, "Dax Korrin");
  }
  for (const kvxwall& r : wall)  // the default rows fill the wall's 72 columns with no fill
    EXPECT_EQ(strlen(r.tmsg) + strlen(r.tname), 72u);
  EXPECT_EQ(load_capturing_console(), "");  // there now: no second notice
}

TEST_F(WallFile, LineEndsAndCutFiles) {
  struct Case {
    const char* name;
    std::string content;
    int records;  // whole records read; the rest are empty
  };
  // The cut cases take prefixes of this text. The 0x1A case keeps the real records 5 to 10 after
  // the mark, so it passes only if reading stops at the mark and not at the file's end.
  std::string crlf = numbered("\r\n");
  const Case kCases[] = {
      {"CR LF", crlf, 11},
      {"bare LF", numbered("\n"), 11},
      {"stray CRs inside lines", numbered("\r\r\n"), 11},
      {"no line end at the end", crlf.substr(0, crlf.size() - 2), 11},
      {"empty", "", 0},
      {"short: three records", crlf.substr(0, crlf.find("c3")), 3},
      {"0x1A ends it", crlf.substr(0, crlf.find("c5")) + "\x1a" + crlf.substr(crlf.find("c5")), 5},
  };
  // The wall array is reused from case to case, so loadwall has to clear what it does not read:
  // the empty file comes right after a case that filled eleven records.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    dir_.write("kvxwall.dat", c.content);
    EXPECT_EQ(load_capturing_console(), "");
    expect_numbered(c.records);
  }
}

TEST_F(WallFile, StrayCrIsDroppedWhereverItStands) {
  std::string s = numbered("\r\n");
  s.replace(s.find("m0"), 2, "m\r0");
  dir_.write("kvxwall.dat", s);
  loadwall(wall);
  EXPECT_STREQ(wall[0].tmsg, "m0");
}

// What does not fit has to be read away up to the line end. Of 100 x's, 79 stay in the message;
// were the other 21 left unread, they would turn up as record 2's date and move every later field.
TEST_F(WallFile, LongLinesNeverShiftTheFieldsAfterThem) {
  // 79 is the longest message kept whole; a name keeps 19 characters, so the name line is cut at
  // each of these lengths.
  for (std::size_t length : {79u, 100u, 159u, 300u}) {
    SCOPED_TRACE(length);
    std::string s = numbered("\r\n");
    std::string long_line(length, 'x');
    s.replace(s.find("m2"), 2, long_line);
    s.replace(s.find("n4"), 2, std::string(length, 'y'));
    dir_.write("kvxwall.dat", s);
    loadwall(wall);
    EXPECT_EQ(std::string(wall[2].tmsg), long_line.substr(0, 79));
    EXPECT_STREQ(wall[2].tdate, "d2");
    EXPECT_EQ(std::string(wall[4].tname), std::string(19, 'y'));
    EXPECT_STREQ(wall[5].tcolor, "c5");
    EXPECT_STREQ(wall[10].tname, "n10");
  }
}

TEST_F(WallFile, AddEntryDropsTheOldestAndAppends) {
  dir_.write("kvxwall.dat", numbered("\r\n"));
  ASSERT_TRUE(addentry("`dark blue`", "hello", "12/22/26", "Ann"));
  bool crlf = false;
  std::vector<std::string> l = lines("kvxwall.dat", &crlf);
  ASSERT_EQ(l.size(), 44u);
  EXPECT_TRUE(crlf);
  EXPECT_EQ(l[0], "c1");
  EXPECT_EQ(l[39], "n10");
  EXPECT_EQ(l[40], "`dark blue`");
  EXPECT_EQ(l[41], "hello");
  EXPECT_EQ(l[42], "12/22/26");
  EXPECT_EQ(l[43], "Ann");

  // Ten more adds move "hello" from index 10 up to index 0, still on the wall; the add after these
  // drops it.
  for (int k = 0; k < 10; ++k)
    ASSERT_TRUE(addentry("`bright red`", ("entry " + std::to_string(k)).c_str(), "12/22/26", "Bo"));
  loadwall(wall);
  EXPECT_STREQ(wall[0].tmsg, "hello");
  EXPECT_STREQ(wall[10].tmsg, "entry 9");
  ASSERT_TRUE(addentry("`bright red`", "last", "12/22/26", "Bo"));
  loadwall(wall);
  for (const kvxwall& r : wall) EXPECT_STRNE(r.tmsg, "hello");
  EXPECT_STREQ(wall[9].tmsg, "entry 9");
}

TEST_F(WallFile, AddEntryToAMissingWallStartsFromTheDefaults) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(addentry("`dark red`", "first!", "12/22/26", "Cy"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCREATING [KVXWALL.DAT]");
  loadwall(wall);
  // The eleven defaults are created first and the add then drops one, so ten remain above the new
  // entry.
  EXPECT_STREQ(wall[9].tmsg, kDefaultMessage);
  EXPECT_STREQ(wall[10].tmsg, "first!");
}

TEST_F(WallFile, LongNamesAreSavedWholeAndReadBackCut) {
  for (std::size_t length : {20u, 35u}) {
    SCOPED_TRACE(length);
    std::string name(length, 'N');
    ASSERT_TRUE(addentry("`bright cyan`", "hi", "12/22/26", name.c_str()));
    EXPECT_EQ(lines("kvxwall.dat")[43], name);
    loadwall(wall);
    EXPECT_EQ(std::string(wall[10].tname), std::string(19, 'N'));
    ASSERT_TRUE(addentry("`bright cyan`", "next", "12/22/26", "Di"));
    EXPECT_EQ(lines("kvxwall.dat")[39], std::string(19, 'N'));  // the rewrite saves it cut
  }
}

// A disk that fills up: the write fails, the old wall stays whole and the
// console says so.
TEST_F(WallFile, FailedWriteLeavesTheWallUntouched) {
  // 180 bytes, already above the limit set below, so the rewritten wall cannot fit either.
  dir_.write("kvxwall.dat", numbered("\r\n"));
  std::string before = dir_.read("kvxwall.dat");
  std::string console;
  int code = in_child(
      [] {
        // Going over RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignored, it
        // lets the write fail with an error that addentry can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{100, 100};  // files may grow to 100 bytes, the wall needs more
        setrlimit(RLIMIT_FSIZE, &lim);
        // Turned round from the usual exit code: 0 means addentry reported the failure, 1 that it
        // claimed success.
        return addentry("`dark blue`", "lost?", "12/22/26", "Ed") ? 1 : 0;
      },
      &console);
  EXPECT_EQ(code, 0) << "addentry reported success";
  EXPECT_EQ(dir_.read("kvxwall.dat"), before);
  EXPECT_NE(console.find("cannot write kvxwall.dat"), std::string::npos) << console;
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << "one line: " << console;
  // No temporary file is left behind, beside the wall or in the door's own
  // folder for them, and no half a change.
  EXPECT_TRUE(!std::filesystem::exists(dir_.file("kvxwall.jnl")) || dir_.read("kvxwall.jnl").empty());
  // The dot at the end of the searched name keeps kvxwall.dat itself from matching, while a name
  // with anything after that dot is caught in any subfolder.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().find("kvxwall.dat."), std::string::npos) << e.path();
}

}  // namespace
