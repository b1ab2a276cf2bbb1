// The door's text as the sysop reads it, and the log's fields read back.
#include "doorkit/sysoptext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using odk::from_log;
using odk::sysop_text;
using odk::TextUse;

TEST(SysopText, EachFormShowsTheTextAndNoControl) {
  struct Case {
    const char* name;
    std::string cp437;
    bool utf8;
    TextUse use;
    std::string shown;
  };
  const Case kCases[] = {
      {"accents in UTF-8", "M\x81nchen \x82t\xE1", true, TextUse::Listing, "M\u00FCnchen \u00E9t\u00DF"},
      {"box characters in UTF-8", "\xDA\xC4\xBF\xB3", true, TextUse::Listing, "\u250C\u2500\u2510\u2502"},
      {"CSI byte is a cent sign in UTF-8",
       "\x9B"
       "2J",
       true, TextUse::Listing, "\u00A22J"},
      {"escape and DEL escaped", "a\x1B[2J\x7F", true, TextUse::Listing, "a\\x1B[2J\\x7F"},
      {"CP437 kept, C1 escaped", "\x81\x9B\xA0\xDA", false, TextUse::Listing, "\\x81\\x9B\xA0\xDA"},
      {"a listing keeps tabs escaped, backslashes as they are", "a\tb\\c", true, TextUse::Listing, "a\\x09b\\c"},
      {"a log field names its separators", "a\tb\\c\r\n", false, TextUse::Log, "a\\tb\\\\c\\r\\n"},
      {"a log field's lone backslash is named", "a\\b", false, TextUse::Log, "a\\\\b"},
      {"plain text stands as it is", "plain text 42!", true, TextUse::Log, "plain text 42!"},
      {"a listing's lone backslash stays", "a\\b", false, TextUse::Listing, "a\\b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sysop_text(c.cp437, c.utf8, c.use), c.shown);
  }
}

TEST(SysopText, LogFieldsReadBackInEitherForm) {
  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "CP437");
    EXPECT_EQ(from_log(sysop_text(every, utf8, TextUse::Log)), every);
  }
  // A log written raw in CP437 by an older door reads back as it was, and
  // so do its old escapes.
  EXPECT_EQ(from_log("M\x81nchen \\x1B \\\\ \xDA"), "M\x81nchen \x1B \\ \xDA");
  // UTF-8 that shows no CP437 character is not taken for UTF-8.
  EXPECT_EQ(from_log("\xE2\x82\xAC"), "\xE2\x82\xAC");  // the euro sign
}

TEST(SysopText, ACutNeverSplitsACharacterOrAnEscape) {
  std::string shown = sysop_text("ab\x81\x1B", true, TextUse::Log);  // ab, two bytes of ü, \x1B
  EXPECT_EQ(odk::whole_prefix(shown, 3, true), 2u);
  EXPECT_EQ(odk::whole_prefix(shown, 4, true), 4u);
  EXPECT_EQ(odk::whole_prefix(shown, 7, true), 4u);
  EXPECT_EQ(odk::whole_prefix(shown, 8, true), 8u);
  EXPECT_EQ(odk::text_columns(shown, true), 7u);
}

}  // namespace
