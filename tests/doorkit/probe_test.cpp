#include "doorkit/probe.h"

#include <gtest/gtest.h>

#include "doorkit/doorkit.h"

namespace {

using odk::Repeat;

odk::Report report(const std::string& answer) {
  // "5;3R" becomes final byte 'R' and parameters "5;3". The answer must not be empty, since back()
  // needs a last character.
  return odk::Report{static_cast<std::uint8_t>(answer.back()), answer.substr(0, answer.size() - 1)};
}

// The answers as they come, and what the call then uses and tells the sysop.
TEST(Probe, AnswersToWhatTheCallUses) {
  struct Case {
    const char* what;
    std::vector<std::string> answers;  // between CSI and the final byte, final included
    bool done;
    const char* logged;
    const char* status;
  };
  // In these rows a first position in column 2 means UTF-8 and column 3 means CP437, whatever its
  // row; the later position gives the screen size, rows before columns.
  const Case kCases[] = {
      {"SyncTERM",
       {"5;3R", "=67;84;101;114;109;1;156c", "25;80R"},
       true,
       "CP437 (the terminal's answer), SyncTERM 1.156, REP on, 80x25",
       "CP437 SyncTERM REP"},
      {"IcyTerm in UTF-8",
       {"1;2R", "=73;99;121;84;101;114;109;0;6;2c", "24;80R"},
       true,
       "UTF-8 (the terminal's answer), IcyTerm 0.6.2, REP on, 80x24",
       "UTF-8 IcyTerm REP"},
      {"fTelnet",
       {"1;3R", "?50;86;84;88c", "25;80R"},
       true,
       "CP437 (the terminal's answer), fTelnet, REP off, 80x25",
       "CP437 fTelnet"},
      {"xterm: Latin-1 only",
       {"1;2R", "?64;1;2;6;9;15;16;17;18;21;22;28c", "50;132R"},
       true,
       "UTF-8 (the terminal's answer), xterm, REP on, 132x50",
       "UTF-8 xterm REP"},
      {"a VT100 answer is many terminals",
       {"1;2R", "?1;2c", "24;80R"},
       true,
       "UTF-8 (the terminal's answer), VT100-compatible, REP off, 80x24",
       "UTF-8 VT100"},
      {"an answer we do not know",
       {"1;3R", "?63;1;2c", "24;80R"},
       true,
       "CP437 (the terminal's answer), device attributes ?63;1;2c, REP off, 80x24",
       "CP437"},
      // qodem's ANSI mode never finishes its device attributes.
      {"no device attributes",
       {"1;3R", "24;80R"},
       true,
       "CP437 (the terminal's answer), no device attributes, REP off, 80x24",
       "CP437"},
      {"the first position lost",
       {"?1;2c", "24;80R"},
       true,
       "CP437 (no charset in the answer), VT100-compatible, REP off, 80x24",
       "CP437 VT100"},
      {"only the first answer",
       {"1;2R"},
       false,
       "UTF-8 (the terminal's answer), no device attributes, REP off",
       "UTF-8"},
      {"no answer", {}, false, "CP437 (no answer), REP off", "CP437"},
      {"a broken position is no answer", {"1;R", "x;2R", "1;2;3R"}, false, "CP437 (no answer), REP off", "CP437"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    odk::ProbeAnswers a;
    // Order matters: a position that comes after the device attributes is read as the size, so
    // "24;80R" says nothing about the charset when the first position was lost.
    for (const std::string& r : c.answers) a.take(report(r));
    EXPECT_EQ(a.done(), c.done);
    odk::TermSummary t = odk::decide_terminal(a.found());
    EXPECT_EQ(odk::describe(t), c.logged);
    EXPECT_EQ(odk::describe_short(t), c.status);
  }
}

TEST(Probe, WhatEachTerminalRepeats) {
  struct Case {
    const char* da;
    Repeat utf8, cp437;
  };
  // 1099 starts with the same digits as 109, so a plain prefix match would wrongly accept it; the
  // whole number has to match.
  const Case kCases[] = {
      {"=67;84;101;114;109;1;156", Repeat::Any, Repeat::Any},
      {"=67;84;101;114;109", Repeat::Any, Repeat::Any},
      {"=67;84;101;114;1099", Repeat::None, Repeat::None},  // not CTerm's name
      {"?1;0", Repeat::Ascii, Repeat::Ascii},               // old Windows Terminal garbled block characters
      {"?61;4;6;7;14;21;22;23;24;28;32;42;52", Repeat::Any, Repeat::Any},
      {"?61;1;21;22;28", Repeat::Any, Repeat::Any},
      {"?64;1;2;6;9;15;16;17;18;21;22;28", Repeat::Latin1, Repeat::Latin1},
      {"?6", Repeat::None, Repeat::None},
      {"?62;1;6", Repeat::None, Repeat::None},
      {"?", Repeat::None, Repeat::None},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.da);
    odk::TermIdentity id = odk::identify_terminal(c.da);
    EXPECT_EQ(id.repeat_utf8, c.utf8);
    EXPECT_EQ(id.repeat_cp437, c.cp437);
  }
}

// The longest call line the kit can make fits the field the door logs.
TEST(Probe, LongestDescriptionFitsTheLogField) {
  odk::TermFound f;
  f.answered = f.have_da = true;
  f.da = "?" + std::string(47, '9');  // the longest answer the key decoder keeps
  f.rows = f.cols = 999;
  // Strictly less, so that the terminating zero fits in the field too.
  EXPECT_LT(odk::describe(odk::decide_terminal(f)).size(), sizeof od_control.user_terminal);
}

TEST(Probe, WaitIsLongerOnlyOnSlowLines) {
  EXPECT_EQ(odk::probe_wait_ms(0), 2000);  // speed unknown, or a socket
  EXPECT_EQ(odk::probe_wait_ms(38400), 2000);
  EXPECT_EQ(odk::probe_wait_ms(2400), 2000 + 2 * (27 + 64) * 10 * 1000 / 2400);
  EXPECT_EQ(odk::probe_wait_ms(300), 5000);
  EXPECT_EQ(odk::probe_request().size(), 27u);
  // The first screen's wait for the answers to begin: short, and on a slow
  // line the questions' and the usual answers' time on it, never past the
  // whole bound.
  EXPECT_EQ(odk::probe_first_ms(0), 300);
  EXPECT_EQ(odk::probe_first_ms(38400), 300);
  EXPECT_EQ(odk::probe_first_ms(2400), 150 + (27 + 48) * 10 * 1000 / 2400);
  for (long bps : {300L, 1200L, 2400L, 9600L}) EXPECT_LT(odk::probe_first_ms(bps), odk::probe_wait_ms(bps)) << bps;
}

}  // namespace
