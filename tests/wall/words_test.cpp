/*
 * Checks how the banned words are read from kvxwall.cus and how a message is held against them.
 * loadcuss fills the shared table cuss and its count kuss, and cussing judges by what was loaded
 * last, so a list has to be loaded before a message is tried. The list ends at the first line that
 * contains "none", or after thirty lines.
 */
#include "wall/words.h"

#include <cstring>

#include "wall_fixture.h"

namespace {

class Words : public InWallDir {
 protected:
  // Adds no closing "none" of its own, so a test decides whether its list has one.
  void list(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += w + "\r\n";
    dir_.write("kvxwall.cus", s);
    loadcuss();
  }
};

TEST_F(Words, MissingListIsCreatedWithTheDefaults) {
  testing::internal::CaptureStdout();
  loadcuss();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCREATING [KVXWALL.CUS]");
  bool crlf = false;
  std::vector<std::string> l = lines("kvxwall.cus", &crlf);
  ASSERT_EQ(l.size(), 30u);
  EXPECT_TRUE(crlf);
  // The leading blank belongs to the word: it keeps " ass" from matching inside "class".
  EXPECT_EQ(l[12], " ass");
  EXPECT_EQ(l[13], " hell");
  for (int k = 14; k < 30; ++k) EXPECT_EQ(l[k], "none");
  EXPECT_EQ(kuss, 14);
}

TEST_F(Words, RefusalRule) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string message;
    bool refused;
  };
  const std::vector<std::string> defaults = {"shit", " ass", " hell", "none"};
  // The cases fix how the text is compared: its capitals are lowered but the list's are not, a
  // blank counts as standing before its start, and blanks fill it up to 72 columns. "damn  " takes
  // six columns, so after 66 x's it ends exactly at column 72, while after 67 only one blank is
  // left and it does not match. Colour codes are looked at both ways: taken out, so "sh``it" is
  // caught, and as written, so "red" is found inside a code.
  const Case kCases[] = {
      {"plain match", defaults, "this is shit", true},
      {"in capitals", defaults, "THIS IS SHIT", true},
      {"' ass' inside class", defaults, "my class rocks", false},
      {"' ass' after a space", defaults, "what an ass", true},
      {"' ass' at the very start", defaults, "ass at the very start", true},
      {"' hell' at the very start", defaults, "hell yeah", true},
      {"' hell' catches hello at the start", defaults, "hello all", true},
      {"' ass' at the start in capitals", defaults, "ASS", true},
      {"' ass' at the start of what shows", defaults, "`bright red`ass", true},
      {"start of a word that only begins alike", defaults, "assorted sweets", true},
      {"no blank needed before other words", defaults, "shit first", true},
      {"' hell' catches hello after a space", defaults, "well hello", true},
      {"word ending in spaces matches a short message's end", {"damn  ", "none"}, "oh damn", true},
      {"word ending in spaces matches at the 72nd column", {"damn  ", "none"}, std::string(66, 'x') + "damn", true},
      {"word ending in spaces needs the filling the 72 columns leave",
       {"damn  ", "none"},
       std::string(67, 'x') + "damn",
       false},
      {"word with a capital never matches", {"Darn", "none"}, "darn DARN Darn", false},
      {"word longer than 72 never matches", {std::string(73, 'a'), "none"}, std::string(72, 'a'), false},
      {"first line containing none", {"nonesuch", "shit"}, "shit", false},
      {"empty line before none", {"shit", "", "none"}, "clean words", false},
      {"blank-only line before none", {"shit", "   ", "none"}, "clean words", false},
      {"empty message", defaults, "", false},
      {"split by an empty colour code", defaults, "oh sh``it", true},
      {"split by a colour code", defaults, "oh sh`bright red`it", true},
      {"banned word inside a code", {"red", "none"}, "`bright red`hi", true},
      {"' ass' with a code after the space", defaults, "an `red`ass", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    list(c.words);
    EXPECT_EQ(cussing(c.message.c_str()), c.refused);
  }
}

TEST_F(Words, ListEndsAtNoneOrAfterThirtyLines) {
  list({"nonesuch", "shit"});
  EXPECT_EQ(kuss, 0);
  // "none" counts anywhere in a line, so "c nonetheless" ends the list after two words and "d" is
  // not loaded.
  list({"a", "b", "c nonetheless", "d"});
  EXPECT_EQ(kuss, 2);

  std::vector<std::string> thirty_one;
  thirty_one.reserve(31);
  for (int k = 0; k < 30; ++k) thirty_one.push_back("w" + std::to_string(k));
  thirty_one.push_back("shit");  // line 31 is never read
  list(thirty_one);
  EXPECT_EQ(kuss, 30);
  EXPECT_STREQ(cuss[29], "w29");
  EXPECT_TRUE(cussing("w29"));
  EXPECT_FALSE(cussing("shit"));

  list({"shit"});  // no "none" at all: the empty slots after it refuse nothing
  // With no "none" to stop it, the count runs to the full thirty although only one slot holds a
  // word.
  EXPECT_EQ(kuss, 30);
  EXPECT_TRUE(cussing("shit"));
  EXPECT_FALSE(cussing("fine"));
}

TEST_F(Words, WordsAreKeptAsStoredAndCutCleanly) {
  list({"  spaced  ", std::string(100, 'q'), "next", "none"});
  EXPECT_STREQ(cuss[0], "  spaced  ");
  // A word keeps 78 characters; the other 22 are dropped and do not become the next word, which
  // the check on cuss[2] shows.
  EXPECT_EQ(std::string(cuss[1]), std::string(78, 'q'));
  EXPECT_STREQ(cuss[2], "next");
  EXPECT_EQ(kuss, 3);
}

}  // namespace
