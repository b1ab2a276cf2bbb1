/*
 * Checks the colour-description parser directly from a table, then the backquoted codes that
 * od_printf acts on, by reading back row 0 of the kit's in-memory screen. The fixture resets the
 * global kit before and after each test, so text and colour left by one test cannot reach the
 * next.
 */
#include "doorkit/colour.h"

#include <gtest/gtest.h>

#include "doorkit/doorkit.h"
#include "doorkit/kit.h"

namespace {

TEST(ColourCodes, AttributeOfEachDescription) {
  struct Case {
    const char* code;
    unsigned attr;
  };
  // The first colour is the foreground and the second the background: "blue red" is 1 + 4 * 16 =
  // 0x41. A third is ignored, flashing adds 0x80, and an unknown word leaves 0x07.
  const Case kCases[] = {
      // The thirteen the door uses.
      {"dark blue", 0x01},
      {"dark green", 0x02},
      {"dark cyan", 0x03},
      {"dark red", 0x04},
      {"magenta", 0x05},
      {"dark grey", 0x07},
      {"bright blue", 0x09},
      {"bright green", 0x0A},
      {"bright cyan", 0x0B},
      {"bright red", 0x0C},
      {"bright magenta", 0x0D},
      {"bright yellow", 0x0E},
      {"bright white", 0x0F},
      // The grammar's corners.
      {"", 0x07},
      {"dark", 0x07},
      {"BRIGHT BLUE", 0x09},
      {"Bright Cyan", 0x0B},
      {"  bright   red  ", 0x0C},
      {"brown", 0x06},
      {"grey", 0x07},
      {"black", 0x00},
      {"blue red", 0x41},
      {"bright white blue", 0x1F},
      {"red green blue", 0x24},
      {"flashing yellow", 0x86},
      {"blue bright", 0x09},
      {"brightblue", 0x07},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(odk::parse_colour(c.code), c.attr);
  }
}

class PrintfTest : public ::testing::Test {
 protected:
  void SetUp() override { odk::reset_kit(); }
  void TearDown() override { odk::reset_kit(); }
  const odk::Cell& cell(int col) { return odk::kit().screen.at(0, col); }
  std::string row() {
    std::string s;
    for (int c = 0; c < odk::kCols; ++c) s += static_cast<char>(cell(c).ch);
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the result is empty.
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
};

TEST_F(PrintfTest, CodesInArgumentsTakeEffect) {
  od_printf("`bright blue`[%s%s`bright blue`]", "`dark red`", "Bob");
  EXPECT_EQ(row(), "[Bob]");
  EXPECT_EQ(cell(0).attr, 0x09);
  EXPECT_EQ(cell(1).attr, 0x04);
  EXPECT_EQ(cell(4).attr, 0x09);
}

// The stray backquote swallows "oops]" up to the end of that call only, so the next call prints
// its "!" in the unchanged colour.
TEST_F(PrintfTest, UnpairedBackquoteTakesTheRestOfThatOutput) {
  od_printf("`bright blue`[%s]", "msg`oops");
  od_printf("!");
  EXPECT_EQ(row(), "[msg!");
  EXPECT_EQ(odk::kit().screen.attr(), 0x09);
}

TEST_F(PrintfTest, PercentInArgumentsIsPrintedAsIs) {
  od_printf("%s 100%%", "50%s");
  EXPECT_EQ(row(), "50%s 100%");
}

TEST_F(PrintfTest, EmptyCodeShowsNoBackquote) {
  od_printf("`bright red`a``b");
  EXPECT_EQ(row(), "ab");
  EXPECT_EQ(cell(1).attr, 0x07);
}

}  // namespace
