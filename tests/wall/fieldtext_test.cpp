/*
 * Checks fieldtext() against a table of inputs, each run with colour codes kept and then dropped,
 * and then against a buffer too small for the text.
 */
#include "wall/fieldtext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FieldText, ConfinesCodesAndCutsToTheRoom) {
  struct Case {
    const char* name;
    std::string text;
    int room;
    std::string with_codes;
    std::string bare;
    // The expected return value counts visible characters only, so it is the same with codes kept
    // or dropped: "hi `bright red`there" gives 8 both ways.
    int shown;
  };
  const Case kCases[] = {
      {"plain", "hello", 72, "hello", "hello", 5},
      {"paired code kept, not counted", "hi `bright red`there", 72, "hi `bright red`there", "hi there", 8},
      {"unpaired backquote hides the rest", "it`s great", 72, "it", "it", 2},
      {"empty code", "f``un", 72, "f``un", "fun", 3},
      {"cut to the room", "abcdef", 4, "abcd", "abcd", 4},
      {"codes past the cut still kept", "abc`red`def", 3, "abc`red`", "abc", 3},
      {"control bytes dropped", "a\bb\tc\x1b[2Jd", 72, "abc[2Jd", "abc[2Jd", 7},
      {"nothing shown with no room", "name", 0, "", "", 0},
      {"a colour field shows only its code", "`bright cyan`", 0, "`bright cyan`", "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    char out[128];
    EXPECT_EQ(fieldtext(out, sizeof out, c.text.c_str(), c.room, true), c.shown);
    EXPECT_EQ(std::string(out), c.with_codes);
    EXPECT_EQ(fieldtext(out, sizeof out, c.text.c_str(), c.room, false), c.shown);
    EXPECT_EQ(std::string(out), c.bare);
  }
}

TEST(FieldText, NeverOverrunsItsBuffer) {
  char out[6];
  // Six bytes hold five characters and the terminating NUL, so the buffer cuts here, well before
  // the room of 72.
  EXPECT_EQ(fieldtext(out, sizeof out, "abcdefghij", 72, true), 5);
  EXPECT_STREQ(out, "abcde");
  // The code takes 12 bytes and only 3 are free after "ab", yet the "cd" behind it still goes in.
  EXPECT_EQ(fieldtext(out, sizeof out, "ab`bright red`cd", 72, true), 4);
  EXPECT_STREQ(out, "abcd");  // a code that does not fit is left out whole
}

}  // namespace
