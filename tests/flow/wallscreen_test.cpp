// The wall screen drawn into the kit's model: whatever the wall holds, every
// entry row is 79 columns with its right border in place and nothing is
// drawn below row 16.
#include "flow/wallscreen.h"

#include <gtest/gtest.h>

#include <string>

#include "doorkit/kit.h"
#include "wall/wallfile.h"
#include "wall_fixture.h"

namespace {

constexpr unsigned char kBar = 0xB3, kRightTee = 0xB4;

class WallScreen : public InWallDir {
 protected:
  void SetUp() override {
    InWallDir::SetUp();
    odk::reset_kit();
  }
  void TearDown() override {
    odk::reset_kit();
    InWallDir::TearDown();
  }
  const odk::Cell& at(int row, int col) { return odk::kit().screen.at(row, col); }
  std::string row(int r) {
    std::string s;
    for (int c = 0; c < odk::kCols; ++c) s += static_cast<char>(at(r, c).ch);
    return s;
  }
  // Every row of the frame ends at column 79; rows 17 to 25 are blank and
  // the cursor waits at the start of row 17.
  void expect_frame_whole() {
    for (int r = 0; r < 16; ++r) {
      SCOPED_TRACE("row " + std::to_string(r + 1) + ": " + row(r));
      unsigned char right = r == 0 ? 0xBF : r == 3 || (r >= 4 && r <= 14) ? kRightTee : r == 15 ? 0xD9 : kBar;
      EXPECT_EQ(at(r, 78).ch, right);
      EXPECT_EQ(at(r, 79).ch, ' ');
    }
    for (int r = 16; r < odk::kRows; ++r) EXPECT_EQ(row(r), std::string(80, ' ')) << "row " << r + 1;
    EXPECT_EQ(odk::kit().screen.row(), 16);
    EXPECT_EQ(odk::kit().screen.col(), 0);
  }
  void draw(const std::string& file) {
    dir_.write("kvxwall.dat", file);
    loadwall(wall_);
    drawwall(wall_, "The Scrivelle Wall v2.3 Alpha");
  }
  // A file of eleven records, the newest (row 15) with these fields.
  static std::string wall_with(const std::string& color, const std::string& msg, const std::string& name) {
    std::string s;
    for (int k = 0; k < 10; ++k) s += "`bright cyan`\r\nold\r\n01/01/26\r\nOld\r\n";
    return s + color + "\r\n" + msg + "\r\n01/02/26\r\n" + name + "\r\n";
  }
  kvxwall wall_[kWallEntries];
};

TEST_F(WallScreen, CallersTextStaysInItsField) {
  struct Case {
    const char* name;
    std::string color, msg, writer;
    std::string shown;  // row 15 between its borders, fill included
    unsigned char msg_attr;
  };
  const std::string fill = "\xC4";
  auto fills = [&fill](int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += fill;
    return s;
  };
  const Case kCases[] = {
      {"unpaired backquote hides the rest of the message only", "`bright green`", "it`s great", "Ann",
       "[Ann]-[it]" + fills(67), 0x0A},
      {"paired code works and takes no columns", "`bright green`", "hi `bright red`there", "Ann",
       "[Ann]-[hi there]" + fills(61), 0x0A},
      {"unpaired backquote in the name", "`bright green`", "hello", "A`nn", "[A]-[hello]" + fills(66), 0x0A},
      {"limits: message 79, name 19", "`bright green`", std::string(79, 'm'), std::string(19, 'n'),
       "[" + std::string(19, 'n') + "]-[" + std::string(53, 'm') + "]", 0x0A},
      {"control bytes in a hand-edited message", "`bright green`", "a\tb\bc", "Ann", "[Ann]-[abc]" + fills(66), 0x0A},
      {"colour field without backquotes", "bright red", "hi", "Ann", "[Ann]-[hi]" + fills(67), 0x09},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    odk::reset_kit();
    draw(wall_with(c.color, c.msg, c.writer));
    std::string r = row(14);
    EXPECT_EQ(r.substr(1, 77), c.shown);
    EXPECT_EQ(at(14, 8).attr, c.msg_attr);
    expect_frame_whole();
  }
}

TEST_F(WallScreen, LongestFieldsOnEveryRowNeverWrap) {
  std::string s;
  for (int k = 0; k < kWallEntries; ++k)
    s += "`flashing bright white red`\r\n" + std::string(200, '`') + "\r\n12345678901234\r\n" + std::string(19, 'N') +
         "\r\n";
  draw(s);
  expect_frame_whole();
}

}  // namespace
