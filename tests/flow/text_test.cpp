/*
 * Prints through the flow's text helpers into the kit's screen model and reads the cells back, so
 * no terminal is needed. The fixture resets the kit around each test and fills the first row with
 * '#', which shows exactly which columns were overwritten. copytext is tested apart, on a plain
 * buffer.
 */
#include "flow/text.h"

#include <gtest/gtest.h>

#include <string>

#include "doorkit/doorkit.h"
#include "doorkit/kit.h"

namespace {

class Text : public ::testing::Test {
 protected:
  void SetUp() override {
    odk::reset_kit();
    // A row full of '#', so that the spaces center prints can be counted.
    for (int c = 0; c < 79; ++c) od_repeat('#', 1);
    // od_set_cursor counts from 1, while row() and screen.at() count from 0, so this is row(0).
    od_set_cursor(1, 1);
  }
  void TearDown() override { odk::reset_kit(); }
  std::string row(int r) {
    std::string s;
    for (int c = 0; c < odk::kCols; ++c) s += static_cast<char>(odk::kit().screen.at(r, c).ch);
    return s;
  }
  int leading_spaces(int r) { return static_cast<int>(row(r).find_first_not_of(' ')); }
};

TEST_F(Text, CenterPadsTheLeftOnly) {
  struct Case {
    std::string text;
    int spaces;  // before the text
  };
  // The padding is (79 - length) / 2 rounded down: 21 characters give 29, and 78 give 0.
  const Case kCases[] = {
      {"x", 39}, {"Version Date: 9/22/97", 29}, {std::string(78, 'a'), 0}, {std::string(79, 'a'), 0}, {"", 39},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text.size());
    // Each case needs the '#' row back, since the one before has overwritten it.
    SetUp();
    center(c.text.c_str());
    std::string r = row(0);
    EXPECT_EQ(r.substr(0, c.spaces), std::string(c.spaces, ' '));
    if (c.text.empty())
      EXPECT_EQ(r[39], '#');
    else
      EXPECT_EQ(r.substr(c.spaces, c.text.size()), c.text);
    EXPECT_EQ(odk::kit().screen.row(), 1);
    EXPECT_EQ(odk::kit().screen.col(), 0);
  }
}

TEST_F(Text, CenterOfAnOverlongTextStartsAtTheLeftEdge) {
  center(std::string(80, 'w').c_str());
  EXPECT_EQ(leading_spaces(0), 0);
  EXPECT_EQ(row(0), std::string(80, 'w'));
  EXPECT_EQ(odk::kit().screen.row(), 2);  // the line end follows the wrap
}

TEST_F(Text, CenterPrintsPercentAndKeepsColourCodes) {
  center("`bright red`100%d");
  // The code counts towards the length: (79 - 17) / 2 spaces.
  EXPECT_EQ(row(0).substr(31, 5), "100%d");
  EXPECT_EQ(odk::kit().screen.at(0, 31).attr, 0x0C);
}

TEST_F(Text, BrokenLineIsTheSeparatorOnItsOwnRow) {
  brokenline();
  std::string r = row(0);
  EXPECT_EQ(r.substr(0, 4), "-=-=");
  EXPECT_EQ(r.substr(75, 5), "=-=- ");
}

TEST(CopyText, AlwaysBoundedAndEnded) {
  // Five bytes hold four characters and the ending zero.
  char small[5];
  copytext(small, sizeof small, "abcdefgh");
  EXPECT_STREQ(small, "abcd");
  copytext(small, sizeof small, "ab");
  EXPECT_STREQ(small, "ab");
}

}  // namespace
