// kvxwall.ini as a sysop writes it: what is taken, and what the door says
// of the lines it does not understand.
#include "wall/settings.h"

#include <algorithm>
#include <string>

#include "wall_fixture.h"

namespace {

class Settings : public InWallDir {
 protected:
  // Reads `ini` as a run of the door would; returns what the console got.
  std::string read(const std::string& ini) {
    dir_.write("kvxwall.ini", ini);
    resetsettings();
    testing::internal::CaptureStderr();
    settings();
    return testing::internal::GetCapturedStderr();
  }
  void TearDown() override {
    resetsettings();
    InWallDir::TearDown();
  }
};

TEST_F(Settings, WhatTheSysopWroteIsTaken) {
  std::string said = read(
      "; the wall's settings\n[wall]\nadds = 2\nlockwait = 3\n\n[export]\nansi = /bbs/text/wall.ans   ; for ANSI "
      "callers\n"
      "sauce = No\nhtml = wall.html\n");
  EXPECT_EQ(said, "");
  EXPECT_EQ(settings().adds, 2);
  EXPECT_EQ(settings().lockwait, 3);
  EXPECT_STREQ(settings().exports.ansi, "/bbs/text/wall.ans");
  EXPECT_STREQ(settings().exports.html, "wall.html");
  EXPECT_FALSE(settings().exports.sauce);
  EXPECT_FALSE(settings().echo.on);

  std::remove(dir_.file("kvxwall.ini").c_str());
  resetsettings();
  testing::internal::CaptureStderr();
  EXPECT_EQ(settings().adds, 0) << "no file: no bound";
  EXPECT_EQ(settings().lockwait, 10) << "no file: ten seconds";
  EXPECT_TRUE(settings().exports.sauce);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Each line the door cannot use is passed over with one console line that
// names it; the rest of the file still counts.
TEST_F(Settings, LinesNotUnderstoodAreNamedAndPassedOver) {
  struct Case {
    const char* name;
    std::string ini;
    const char* says;
  };
  const Case kCases[] = {
      {"a misspelt key", "[export]\nhtml = w.html\nans = wall.ans\n",
       "kvxwall: ignores line 3 of kvxwall.ini: [export] has no setting ans"},
      {"a key of another section", "[wall]\nansi = wall.ans\nadds = 1\n[export]\nhtml = w.html\n",
       "kvxwall: ignores line 2 of kvxwall.ini: [wall] has no setting ansi"},
      {"an unknown section", "[export]\nhtml = w.html\n\n[exports]\nansi = wall.ans\n",
       "kvxwall: ignores line 4 of kvxwall.ini: there is no section [exports]"},
      {"an empty unknown section", "[walls]\n[export]\nhtml = w.html\n",
       "ignores line 1 of kvxwall.ini: there is no section [walls]"},
      {"adds not a number", "[export]\nhtml = w.html\n[wall]\nadds = one\n",
       "ignores line 4 of kvxwall.ini: adds takes a whole number"},
      {"adds negative", "[export]\nhtml = w.html\n[wall]\nadds = -1\n", "ignores line 4"},
      {"lockwait of no time", "[export]\nhtml = w.html\n[wall]\nlockwait = 0\n",
       "ignores line 4 of kvxwall.ini: lockwait takes a whole number of seconds, 1 to 600"},
      {"sauce neither yes nor no", "[export]\nhtml = w.html\nsauce = maybe\n",
       "ignores line 3 of kvxwall.ini: sauce takes yes or no"},
      {"an unknown echo key",
       "[export]\nhtml = w.html\n[echo]\nkind = msg\nbase = a\naddress = 2:999/1\nbbs = B\n"
       "area = A\ntag = X\n",
       "ignores line 9 of kvxwall.ini: [echo] has no setting tag"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string said = read(c.ini);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line: " << said;
    EXPECT_STREQ(settings().exports.html, "w.html") << "the rest is taken";
    EXPECT_EQ(settings().adds, std::string(c.name) == "a key of another section" ? 1 : 0);
    EXPECT_TRUE(settings().exports.sauce);
  }
}

// The plain-text file keeps callers' codes, so it is never written where a
// BBS's art lookup by an ANSI file's name would show it in that file's
// place: the same folder and name (or the name and a number), case aside.
TEST_F(Settings, TheTextFileIsNeverTheAnsiFilesTwin) {
  struct Case {
    const char* ansi;
    const char* utf8;
    const char* text;
    bool taken;
  };
  const Case kCases[] = {
      {"/bbs/art/wall.ans", "", "/bbs/art/wall.txt", false},
      {"", "/bbs/art/wall.utf8ans", "/bbs/art/wall.txt", false},
      {"art/wall.gfx", "", "art/wall.txt", false},
      {"/bbs/art/wall.ans", "", "/bbs/art/WALL2.TXT", false},
      {"/bbs/art/wall.ans", "/bbs/art/wall.utf8ans", "/var/www/wall.txt", true},
      {"/bbs/art/wall.ans", "", "/bbs/art/wallplain.txt", true},
      {"/bbs/art/wall.ans", "", "/bbs/art.old/wall.txt", true},
      {"/bbs/art/wall.ans", "", "/bbs/art/wall.text.txt", true},
      {"/bbs/art/wall.ans", "", "/bbs/Art/wall.txt", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string ini = std::string("[export]\nhtml = w.html\n") + (c.ansi[0] ? "ansi = " : "; ") + c.ansi +
                      "\ntext = " + c.text + "\n" + (c.utf8[0] ? "utf8 = " : "; ") + c.utf8 + "\n";
    std::string said = read(ini);
    EXPECT_STREQ(settings().exports.text, c.taken ? c.text : "");
    EXPECT_STREQ(settings().exports.html, "w.html") << "the rest is taken";
    if (!c.taken)
      EXPECT_NE(said.find("ignores line 4 of kvxwall.ini: text "), std::string::npos) << said;
    else
      EXPECT_EQ(said, "");
  }
}

// A bad [echo] value names its line too; the wall then runs alone.
TEST_F(Settings, ABadEchoValueNamesItsLine) {
  std::string said = read("[echo]\nbase = x\n\nkind = zip\naddress = 2:999/1\nbbs = B\narea = A\n");
  EXPECT_NE(said.find("runs as a local wall: kvxwall.ini: line 4: kind must be jam or msg"), std::string::npos) << said;
  EXPECT_FALSE(settings().echo.on);
  said = read("[echo]\nkind = jam\nbase = x\naddress = 2:999/1\nbbs = B\narea = A\n");
  EXPECT_EQ(said, "");
  EXPECT_TRUE(settings().echo.on);
  EXPECT_EQ(settings().echo.kind, BaseKind::Jam);
}

}  // namespace
