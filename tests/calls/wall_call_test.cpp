// Whole calls of the real kvxwall binary that write on the wall, read
// through libvterm as the caller sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "call.h"

namespace {

constexpr int kBottomEntryRow = 14;  // 0-based: the newest entry, screen row 15

struct Grid {
  std::string text[25];
  std::string attrs[25];
};

Grid grab(const Vt& vt, int rows = 16) {
  Grid g;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 80; ++c) {
      g.text[r] += static_cast<char>(vt.ch(r, c));
      g.attrs[r] += static_cast<char>(vt.attr(r, c));
    }
  return g;
}

void expect_wall_whole(const Grid& before, const Vt& vt, const char* after_what) {
  Grid now = grab(vt);
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(now.text[r], before.text[r]) << "row " << r << " after " << after_what;
    EXPECT_EQ(now.attrs[r], before.attrs[r]) << "row " << r << " after " << after_what;
  }
}

class WallCall : public ::testing::Test {
 protected:
  void start(const std::string& name) {
    CallSetup s;
    s.args = {"-local", "-name", name};
    s.cwd = dir_.path();
    call_ = std::make_unique<Call>(s);
    ASSERT_TRUE(menu_shown()) << call_->screen().dump();
  }
  // Yes, then the colour (and level) keys, typed ahead, up to the message
  // prompt with its lead-in drawn.
  void choose(const std::string& keys) {
    call_->type("y" + keys);
    ASSERT_TRUE(call_->wait_until([](const Vt& vt) {
      return vt.shows("Enter your words of wisdom:") && vt.row(21).size() > 3 &&
             vt.row(21).compare(vt.row(21).size() - 3, 3, "]-[") == 0;
    })) << call_->screen().dump();
  }
  // The message, then the wall drawn again with the main menu below it.
  void enter(const std::string& message) {
    call_->type(message + "\r");
    ASSERT_TRUE(menu_shown()) << call_->screen().dump();
  }
  // The main menu's box is drawn whole (its bottom corner is the last cell
  // the redraw sends).
  bool menu_shown() {
    return call_->wait_until([](const Vt& vt) {
      return vt.row(17).find("Do you wanna vandallize the wall?") != std::string::npos && vt.ch(21, 19) == 0xC0 &&
             vt.row(16).empty();
    });
  }
  void leave() {
    call_->type("n");
    ASSERT_TRUE(call_->wait_for("[Hit a key]:"));
    call_->type(" ");
    EXPECT_EQ(call_->wait_exit(), 0);
  }
  const Vt& vt() { return call_->screen(); }

  TempDir dir_;
  std::unique_ptr<Call> call_;
};

TEST_F(WallCall, NewEntryIsTheBottomRowInItsColour) {
  start("Tess Tester");
  Grid before = grab(vt());
  call_->type("y");
  ASSERT_TRUE(call_->wait_for("What color do you wanna use?"));
  call_->type("b");
  ASSERT_TRUE(call_->wait_for("Color Level"));  // drawn after the rows the colour menu covered
  expect_wall_whole(before, vt(), "the colour menu");
  call_->type("d");
  ASSERT_TRUE(call_->wait_for("[Tess Tester]-["));  // the prompt's last row
  expect_wall_whole(before, vt(), "the level menu");
  EXPECT_EQ(vt().row(16), "Bad language and hints of bad language will not be tolerated!");
  EXPECT_EQ(vt().row(17), "Wall Entries are kept in a detailed log file.");
  EXPECT_EQ(vt().attr(16, 0), 0x03);
  EXPECT_EQ(vt().row(21), "[Tess Tester]-[");
  enter("Howdy wall");

  const std::string row = vt().row(kBottomEntryRow);
  const std::string entry = "\xb3[Tess Tester]-[Howdy wall]";
  ASSERT_EQ(row.substr(0, entry.size()), entry) << vt().dump();
  EXPECT_EQ(row.size(), 79u);
  EXPECT_EQ(row.substr(entry.size(), 78 - entry.size()), std::string(78 - entry.size(), '\xc4'));
  EXPECT_EQ(static_cast<unsigned char>(row[78]), 0xb4);
  EXPECT_EQ(vt().attr(kBottomEntryRow, 1), 0x09);   // [
  EXPECT_EQ(vt().attr(kBottomEntryRow, 2), 0x01);   // the name, dark blue
  EXPECT_EQ(vt().attr(kBottomEntryRow, 13), 0x09);  // ]
  EXPECT_EQ(vt().attr(kBottomEntryRow, 14), 0x01);  // -
  EXPECT_EQ(vt().attr(kBottomEntryRow, 15), 0x09);  // [
  EXPECT_EQ(vt().attr(kBottomEntryRow, 16), 0x01);  // the message
  EXPECT_EQ(vt().attr(kBottomEntryRow, 26), 0x09);  // ]
  EXPECT_EQ(vt().attr(kBottomEntryRow, 27), 0x01);  // the fill
  EXPECT_EQ(vt().row(kBottomEntryRow - 1).substr(0, 13), "\xb3[Dax Korrin]");
  leave();
  EXPECT_NE(dir_.read("kvxwall.dat").find("`dark blue`\r\nHowdy wall\r\n"), std::string::npos);
}

TEST_F(WallCall, RulerAndInputWidthFollowTheName) {
  for (std::size_t n : {1u, 35u}) {
    SCOPED_TRACE(n);
    std::string name(n, 'Q');
    start(name);
    choose("w");
    const std::string ruler = vt().row(20);
    int w = 72 - static_cast<int>(n);
    EXPECT_EQ(ruler.find('+'), n + 3);  // column n + 4
    EXPECT_EQ(ruler.rfind('+'), 76u);   // column 77
    EXPECT_EQ(ruler.substr(n + 4, static_cast<std::size_t>(w)), std::string(static_cast<std::size_t>(w), '-'));
    call_->type(std::string(80, 'x'));
    const std::string full = "[" + name + "]-[" + std::string(static_cast<std::size_t>(w), 'x');
    EXPECT_TRUE(call_->wait_until([&full](const Vt& v) { return v.row(21) == full; })) << vt().dump();
    enter("");
    leave();
    std::string file = dir_.read("kvxwall.dat");
    EXPECT_NE(file.find("\r\n" + std::string(static_cast<std::size_t>(w), 'x') + "\r\n"), std::string::npos);
    EXPECT_EQ(file.find(std::string(static_cast<std::size_t>(w) + 1, 'x')), std::string::npos);
    std::filesystem::remove(dir_.file("kvxwall.dat"));
  }
}

TEST_F(WallCall, BannedWordInCapitalsIsRefusedThenACleanMessageTaken) {
  start("Tess");
  choose("rb");
  call_->type("WHAT THE SHIT\r");
  ASSERT_TRUE(call_->wait_for("NO CUSSING ALLOWED!")) << vt().dump();
  ASSERT_TRUE(call_->wait_for("[Hit a key]:"));
  EXPECT_EQ(vt().row(16), "NO CUSSING ALLOWED!");
  EXPECT_EQ(vt().attr(16, 0), 0x04);
  for (int r = 17; r <= 20; ++r) EXPECT_EQ(vt().row(r), "") << r;
  EXPECT_EQ(vt().row(21), "[Hit a key]:");
  call_->type("k");
  ASSERT_TRUE(call_->wait_for("Enter your words of wisdom:"));
  EXPECT_TRUE(call_->wait_until([](const Vt& v) { return v.row(21) == "[Tess]-["; })) << vt().dump();
  enter("what the heck");
  EXPECT_EQ(vt().row(kBottomEntryRow).substr(0, 23), "\xb3[Tess]-[what the heck]");
  EXPECT_EQ(vt().attr(kBottomEntryRow, 2), 0x0C);
  leave();
  EXPECT_EQ(dir_.read("kvxwall.dat").find("SHIT"), std::string::npos);
}

// The sysop's bound on a call's adds: past it Yes says the wall is full
// for this call and asks nothing; the next call may write again.
TEST_F(WallCall, TheSysopsBoundOnAddsFillsTheWallForTheCall) {
  dir_.write("kvxwall.ini", "[wall]\nadds = 1\n");
  chmod(dir_.file("kvxwall.ini").c_str(), 0644);
  start("Bea");
  choose("w");
  enter("the one I may");
  call_->type("y");
  ASSERT_TRUE(call_->wait_for("THE WALL IS FULL FOR THIS CALL!")) << vt().dump();
  ASSERT_TRUE(call_->wait_for("[Hit a key]:"));
  EXPECT_EQ(vt().row(16), "THE WALL IS FULL FOR THIS CALL!");
  EXPECT_FALSE(vt().shows("What color do you wanna use?"));
  call_->type(" ");
  ASSERT_TRUE(menu_shown()) << vt().dump();
  leave();
  std::string wall = dir_.read("kvxwall.dat");
  EXPECT_NE(wall.find("the one I may"), std::string::npos);

  start("Bea");  // a new call, a new count
  choose("w");
  enter("and one more");
  leave();
  EXPECT_NE(dir_.read("kvxwall.dat").find("and one more"), std::string::npos);
}

TEST_F(WallCall, GreyYellowAndWhiteAskForNoLevel) {
  start("Tess");
  struct Pick {
    char key;
    unsigned attr;
  };
  for (Pick p : {Pick{'g', 0x07}, Pick{'y', 0x0E}, Pick{'w', 0x0F}}) {
    SCOPED_TRACE(p.key);
    choose(std::string(1, p.key));
    enter(std::string("colour ") + p.key);
    EXPECT_EQ(vt().row(kBottomEntryRow).substr(0, 18), std::string("\xb3[Tess]-[colour ") + p.key + "]");
    EXPECT_EQ(vt().attr(kBottomEntryRow, 2), p.attr);
  }
  EXPECT_EQ(call_->received().find("Color Level"), std::string::npos);
  leave();
}

TEST_F(WallCall, CreationNoticeOnlyOnTheLocalConsole) {
  // A stdio call: the notices go to standard error, a line each, and to the
  // log, never to the caller.
  Call stdio(stdio_call(dir_, {"-stdio", "-name", "Sam"}));
  ASSERT_TRUE(stdio.wait_for("Do you wanna vandallize the wall?"));
  stdio.type("n");
  ASSERT_TRUE(stdio.wait_for("[Hit a key]:"));
  stdio.type(" ");
  EXPECT_EQ(stdio.wait_exit(), 0);
  EXPECT_EQ(stdio.received().find("CREATING"), std::string::npos);
  EXPECT_EQ(stdio.errors(), "kvxwall: CREATING [KVXWALL.CUS]\nkvxwall: CREATING [KVXWALL.DAT]\n");
  EXPECT_NE(dir_.read("kvxwall.log").find("\tSam\tnotice\t\tCREATING [KVXWALL.DAT]\t\n"), std::string::npos);
  EXPECT_TRUE(dir_.exists("kvxwall.cus"));

  // A local call: the notices wait until the call is over.
  std::filesystem::remove(dir_.file("kvxwall.dat"));
  start("Tess");
  EXPECT_FALSE(vt().shows("CREATING"));
  leave();
  const std::string& all = call_->received();
  std::size_t notice = all.find("CREATING [KVXWALL.DAT]");
  ASSERT_NE(notice, std::string::npos);
  EXPECT_GT(notice, all.find("Version Date: 9/22/97"));
}

// What one caller types cannot break the wall for the next: backquotes stay
// inside their field, codes take no columns, and a banned word split by an
// empty code is refused.
TEST_F(WallCall, CallersTextNeverBreaksTheNextCallersWall) {
  start("Tess");
  choose("g");
  enter("it`s great");
  choose("g");
  enter("hi `flashing bright white red`there");
  choose("g");
  call_->type("oh sh``it\r");
  ASSERT_TRUE(call_->wait_for("NO CUSSING ALLOWED!")) << vt().dump();
  ASSERT_TRUE(call_->wait_for("[Hit a key]:"));
  call_->type("k");
  ASSERT_TRUE(call_->wait_until([](const Vt& v) { return v.row(21) == "[Tess]-["; })) << vt().dump();
  enter("fine");
  leave();
  EXPECT_EQ(dir_.read("kvxwall.dat").find("sh``it"), std::string::npos);

  start("Next Caller");
  const std::string rows[3] = {"[Tess]-[it]", "[Tess]-[hi there]", "[Tess]-[fine]"};
  for (int k = 0; k < 3; ++k) {
    std::string row = vt().row(kBottomEntryRow - 2 + k);
    EXPECT_EQ(row.substr(1, rows[k].size()), rows[k]) << vt().dump();
  }
  EXPECT_EQ(vt().attr(kBottomEntryRow - 1, 12), 0xCF);  // "there" in its own code
  for (int r = 0; r < 16; ++r) {
    SCOPED_TRACE(r);
    std::string row = vt().row(r);
    ASSERT_EQ(row.size(), 79u) << vt().dump();
    unsigned char right = static_cast<unsigned char>(row[78]);
    EXPECT_TRUE(right == 0xB3 || right == 0xB4 || right == 0xBF || right == 0xD9) << right;
  }
  EXPECT_EQ(static_cast<unsigned char>(vt().row(15)[0]), 0xC0);  // the bottom border stays on row 16
  EXPECT_EQ(vt().row(17).find("Do you wanna vandallize the wall?"), 22u) << vt().dump();
  leave();
}

TEST_F(WallCall, ControlCharactersNeverReachTheName) {
  struct Case {
    const char* name;
    std::string given;
    std::string kept;
  };
  const Case kCases[] = {
      {"backspaces", "Tim\b\b\bBob", "TimBob"},
      {"tab, bell and escape", "A\tB\aC\x1b[2JD", "ABC[2JD"},
      {"delete", "Ze\x7fta", "Zeta"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    start(c.given);
    choose("w");
    EXPECT_EQ(vt().row(21), "[" + c.kept + "]-[") << vt().dump();
    EXPECT_EQ(vt().row(20).find('+'), c.kept.size() + 3);
    enter("hi");
    leave();
    EXPECT_NE(dir_.read("kvxwall.dat").find("\r\n" + c.kept + "\r\n"), std::string::npos);
  }
}

}  // namespace
