// A change of the wall written ahead: the record text it is kept in, a
// change a killed process left (whole, or cut), one that is not the door's
// own, and an older version's kvxwall.ftn read once.
#include "wall/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "child.h"
#include "doorkit/doorkit.h"
#include "wall/addentry.h"
#include "wall/ftn/import.h"
#include "wall/records.h"
#include "wall/wallfile.h"
#include "wall_fixture.h"

namespace {

// Every byte a field may hold comes back as it was; what is not an escape
// the door writes is refused, never guessed.
TEST(Records, FieldsComeBackExactlyAndBadOnesAreRefused) {
  const std::string kept[] = {"plain", "tab\there", "CR\rLF\n", "back\\slash", "\x1b[2J\x07\x7f", "\xb0\xdb CP437", ""};
  for (const std::string& text : kept) {
    std::string out;
    escapefield(out, text.c_str());
    EXPECT_EQ(out.find_first_of("\t\r\n"), std::string::npos) << out;
    char back[64];
    ASSERT_TRUE(unescapefield(out.data(), out.size(), back, sizeof back)) << out;
    EXPECT_EQ(back, text);
  }
  const std::string refused[] = {"a\\", "\\q", "\\x4", "\\xZZ", "\\x00", "raw\ttab"};
  for (const std::string& bad : refused) {
    char back[64];
    EXPECT_FALSE(unescapefield(bad.data(), bad.size(), back, sizeof back)) << bad;
  }
  char small[4];
  EXPECT_FALSE(unescapefield("toolong", 7, small, sizeof small)) << "never cut silently";
}

TEST(Records, ASealedTextIsKnownWholeOrNot) {
  std::string text = "kvxwall.jnl 1\n";
  record(text, {"log", "added", "Ann"});
  seal(text);
  std::size_t body = 0;
  EXPECT_TRUE(sealed(text, "kvxwall.jnl 1", body));
  for (std::size_t cut = 0; cut < text.size(); ++cut)
    EXPECT_FALSE(sealed(text.substr(0, cut), "kvxwall.jnl 1", body)) << "cut at " << cut;
  std::string changed = text;
  changed[16] = 'X';
  EXPECT_FALSE(sealed(changed, "kvxwall.jnl 1", body));
}

class Journal : public InWallDir {
 protected:
  void SetUp() override {
    InWallDir::SetUp();
    std::snprintf(od_control.od_logfile_name, sizeof od_control.od_logfile_name, "kvxwall.log");
  }
  void TearDown() override {
    od_control.od_logfile_name[0] = '\0';
    InWallDir::TearDown();
  }
  // The journal's text, empty when there is none.
  std::string journal() const { return dir_.exists("kvxwall.jnl") ? dir_.read("kvxwall.jnl") : ""; }
  // An add in a child of its own (the settings are read once a run): its
  // console lines, and whether it landed.
  std::string add(const char* msg, bool* ok) {
    std::string said;
    int code = in_child([msg] { return addentry("`bright green`", msg, "12/25/26", "Ann") ? 0 : 1; }, &said);
    *ok = code == 0;
    return said;
  }
};

// A journal left whole by a process killed before it made the change is
// made by the next one to take the lock, before its own; one cut short is
// dropped, and nothing of it was made.
TEST_F(Journal, AChangeLeftWholeIsFinishedAndOneCutShortIsDropped) {
  bool ok = false;
  add("first", &ok);
  ASSERT_TRUE(ok);
  // A change as a killed add leaves it: written ahead, none of it made.
  kvxwall w[kWallEntries];
  auto killed_add = [&] {
    testing::internal::CaptureStdout();
    loadwall(w);
    testing::internal::GetCapturedStdout();
    for (int k = 0; k + 1 < kWallEntries; ++k) w[k] = w[k + 1];
    std::snprintf(w[kWallEntries - 1].tmsg, sizeof w[0].tmsg, "%s", "left by a killed add");
    std::string text = "kvxwall.jnl 1\n";
    for (const kvxwall& r : w) record(text, {"rec", r.tcolor, r.tmsg, r.tdate, r.tname});
    record(text, {"logfrom", std::to_string(dir_.read("kvxwall.log").size()).c_str()});
    record(text, {"log", "added", "Kim", w[10].tcolor, "left by a killed add", w[10].tdate});
    seal(text);
    return text;
  };
  std::string text = killed_add();
  dir_.write("kvxwall.jnl", text.substr(0, text.size() - 5));  // cut short
  add("second", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(journal().find("left by a killed add"), std::string::npos) << "the cut change is gone";
  EXPECT_EQ(dir_.read("kvxwall.dat").find("left by a killed add"), std::string::npos);
  EXPECT_EQ(dir_.read("kvxwall.log").find("left by a killed add"), std::string::npos);

  // Whole, and killed after its log line was written: the rest is made, the
  // line is not written twice.
  text = killed_add();
  dir_.write("kvxwall.jnl", text);
  chmod(dir_.file("kvxwall.jnl").c_str(), 0644);
  dir_.write("kvxwall.log", dir_.read("kvxwall.log") + "2026-12-25T10:00:00+00:00\t0\tKim\tadded\t" +
                                std::string(w[10].tcolor) + "\tleft by a killed add\t" + w[10].tdate + "\n");
  add("third", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(journal().find("kvxwall.jnl 1\n", 1), std::string::npos) << "made, flushed and gone: " << journal();
  std::string wall = dir_.read("kvxwall.dat");
  std::size_t left = wall.find("left by a killed add"), third = wall.find("third");
  ASSERT_NE(left, std::string::npos);
  EXPECT_NE(third, std::string::npos);
  EXPECT_LT(wall.find("second"), left);
  EXPECT_LT(left, third) << "the change that came first is first";
  std::string log = dir_.read("kvxwall.log");
  std::size_t logged = log.find("\tadded\t`bright green`\tleft by a killed add\t");
  EXPECT_NE(logged, std::string::npos) << log;
  EXPECT_EQ(log.find("left by a killed add", log.find("left by a killed add") + 1), std::string::npos)
      << "logged once: " << log;
}

// Adds one after another in one run: each is on the wall and in the log
// when it returns, while the journal, flushed, stands for the wall's and
// the log's unflushed writes. It grows by one change an add until it is
// checkpointed (every 32 changes, and by the sysop's commands), and then
// it is emptied.
TEST_F(Journal, AddsInOneRunGoOnOneJournalThatGoesAtTheEnd) {
  auto changes = [this] {
    std::string text = journal();
    std::size_t n = 0;
    for (std::size_t at = text.find("kvxwall.jnl 1\n"); at != std::string::npos;
         at = text.find("kvxwall.jnl 1\n", at + 1))
      ++n;
    return n;
  };
  std::string said;
  int code = in_child(
      [&] {
        for (int n = 1; n <= 34; ++n) {
          std::string msg = "add number " + std::to_string(n);
          if (!addentry("`bright green`", msg.c_str(), "12/25/26", "Ann")) return 1;
          if (dir_.read("kvxwall.dat").find(msg + "\r\n") == std::string::npos) return 2;
          if (dir_.read("kvxwall.log").find("\t" + msg + "\t") == std::string::npos) return 3;
          // The 32nd change is checkpointed: the 33rd begins a journal anew.
          if (changes() != static_cast<std::size_t>(n % 32)) return 10 + n;
        }
        return 0;
      },
      &said);
  EXPECT_EQ(code, 0) << said;
  EXPECT_EQ(changes(), 2u) << "the last two stay written ahead for the next run";
  // The sysop's commands end with the journal emptied, and kept.
  EXPECT_EQ(in_child([] { return flushwall() ? 0 : 1; }), 0);
  EXPECT_TRUE(dir_.exists("kvxwall.jnl"));
  EXPECT_EQ(journal(), "");
  EXPECT_NE(dir_.read("kvxwall.dat").find("add number 34\r\n"), std::string::npos);
  std::string log = dir_.read("kvxwall.log");
  for (int n = 1; n <= 34; ++n) {
    std::string line = "\tadded\t`bright green`\tadd number " + std::to_string(n) + "\t";
    std::size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << n;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once: " << n;
  }
}

// A journal whose changes were all made, but whose wall a power cut took
// back to an older one (the rename lost): the next add makes the journal's
// last wall again before its own, and logs nothing twice.
TEST_F(Journal, AWallAPowerCutTookBackIsMadeAgainFromTheJournal) {
  bool ok = false;
  add("before", &ok);
  ASSERT_TRUE(ok);
  std::string old = dir_.read("kvxwall.dat");
  std::string text;
  int code = in_child([&] {
    bool both = addentry("`bright green`", "kept by the journal", "12/25/26", "Ann") &&
                addentry("`bright green`", "this one too", "12/25/26", "Ann");
    text = journal();
    return both ? 0 : 1;
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(dir_.exists("kvxwall.jnl")) << "the child ended without its checkpoint";
  dir_.write("kvxwall.dat", old);  // the two renames lost
  add("after", &ok);
  ASSERT_TRUE(ok);
  std::string wall = dir_.read("kvxwall.dat");
  std::size_t kept = wall.find("kept by the journal"), too = wall.find("this one too"), after = wall.find("after");
  ASSERT_NE(kept, std::string::npos) << wall;
  ASSERT_NE(too, std::string::npos) << wall;
  EXPECT_LT(kept, too);
  EXPECT_LT(too, after);
  std::string log = dir_.read("kvxwall.log");
  EXPECT_EQ(log.find("this one too", log.find("this one too") + 1), std::string::npos) << "logged once: " << log;
}

// A wall the sysop edited by hand while the journal still held changes:
// it is none the journal wrote or began from, so it stands, and the next
// add goes onto it.
TEST_F(Journal, AWallTheSysopEditedStandsOverTheJournal) {
  bool ok = false;
  add("written ahead", &ok);
  ASSERT_TRUE(ok);
  ASSERT_NE(journal(), "") << "the add's change stays written ahead";
  std::string wall = dir_.read("kvxwall.dat");
  std::size_t at = wall.find("written ahead");
  ASSERT_NE(at, std::string::npos);
  dir_.write("kvxwall.dat", wall.replace(at, std::strlen("written ahead"), "edited by hand"));
  add("after the edit", &ok);
  ASSERT_TRUE(ok);
  wall = dir_.read("kvxwall.dat");
  EXPECT_NE(wall.find("edited by hand"), std::string::npos) << wall;
  EXPECT_EQ(wall.find("written ahead"), std::string::npos) << wall;
  EXPECT_NE(wall.find("after the edit"), std::string::npos) << wall;
}

// A journal that is a second name of another file (the wall, linked by
// someone who may write it) is never cut or added to: the name goes, and
// the file it names stays whole.
TEST_F(Journal, AJournalWithASecondNameIsNeverCut) {
  bool ok = false;
  add("before the link", &ok);
  ASSERT_TRUE(ok);
  std::remove(dir_.file("kvxwall.jnl").c_str());
  ASSERT_EQ(link(dir_.file("kvxwall.dat").c_str(), dir_.file("kvxwall.jnl").c_str()), 0);
  std::string wall = dir_.read("kvxwall.dat");
  add("after the link", &ok);
  ASSERT_TRUE(ok);
  std::string now = dir_.read("kvxwall.dat");
  EXPECT_NE(now.find("before the link"), std::string::npos) << now;
  EXPECT_NE(now.find("after the link"), std::string::npos) << now;
  EXPECT_NE(journal().rfind("kvxwall.jnl 1\n", 0), std::string::npos) << "a journal of its own: " << journal();
}

// A journal another user could have written is never made: it is set aside
// for the sysop to look at, with a console line, and the wall goes on.
TEST_F(Journal, OneThatIsNotTheDoorsOwnIsNeverMade) {
  bool ok = false;
  add("first", &ok);
  ASSERT_TRUE(ok);
  std::string text = "kvxwall.jnl 1\n";
  for (int k = 0; k < kWallEntries; ++k) record(text, {"rec", "`bright red`", "FORGED", "12/25/26", "Mallory"});
  seal(text);
  dir_.write("kvxwall.jnl", text);
  ASSERT_EQ(chmod(dir_.file("kvxwall.jnl").c_str(), 0666), 0);
  std::string said = add("second", &ok);
  EXPECT_TRUE(ok) << "set aside, it stops nothing: " << said;
  EXPECT_NE(said.find("sets aside kvxwall.jnl: it is not the door's own"), std::string::npos) << said;
  EXPECT_EQ(dir_.read("kvxwall.dat").find("FORGED"), std::string::npos);
  EXPECT_NE(dir_.read("kvxwall.dat").find("second"), std::string::npos);
  EXPECT_EQ(dir_.read("kvxwall.log").find("FORGED"), std::string::npos);
  bool aside = false;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    aside = aside || e.path().filename().string().rfind("kvxwall.jnl.foreign-", 0) == 0;
  EXPECT_TRUE(aside) << "kept for the sysop to look at";
}

// The nodes of one BBS may run as users of one group that may write the
// wall: a change one of them left is finished by another, a stranger's
// (another group's) never is.
TEST_F(Journal, AGroupMembersChangeIsFinishedAndAStrangersIsNot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  bool ok = false;
  add("first", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(chown(dir_.file("kvxwall.dat").c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(dir_.file("kvxwall.dat").c_str(), 0664), 0);
  kvxwall w[kWallEntries];
  testing::internal::CaptureStdout();
  loadwall(w);
  testing::internal::GetCapturedStdout();
  std::snprintf(w[10].tmsg, sizeof w[10].tmsg, "%s", "from a fellow node");
  std::string text = "kvxwall.jnl 1\n";
  for (const kvxwall& r : w) record(text, {"rec", r.tcolor, r.tmsg, r.tdate, r.tname});
  seal(text);
  for (gid_t group : {65534u, 12345u}) {
    dir_.write("kvxwall.jnl", text);
    ASSERT_EQ(chown(dir_.file("kvxwall.jnl").c_str(), 65534, group), 0);
    ASSERT_EQ(chmod(dir_.file("kvxwall.jnl").c_str(), 0644), 0);
    std::string said = add(group == 65534u ? "after the fellow's" : "not after a stranger's", &ok);
    EXPECT_TRUE(ok) << said;
    std::string wall = dir_.read("kvxwall.dat");
    if (group == 65534u) {
      EXPECT_LT(wall.find("from a fellow node"), wall.find("after the fellow's")) << wall;
    } else {
      EXPECT_NE(said.find("sets aside kvxwall.jnl"), std::string::npos) << said;
      EXPECT_NE(wall.find("not after a stranger's"), std::string::npos) << said;
      EXPECT_NE(wall.find("after the fellow's"), std::string::npos) << "the stranger's wall is not written";
      EXPECT_EQ(wall.find("from a fellow node", wall.find("after the fellow's")), std::string::npos)
          << "the stranger's change is not made";
    }
    std::remove(dir_.file("kvxwall.jnl").c_str());
  }
}

// A member of the wall's group may write the wall and the log, not what
// is the door's alone: a sealed journal one plants has its wall made, but
// its MSGIDs, its import state and a post this system never handed out
// (or one with a banned word) are not taken on its word.
TEST_F(Journal, AGroupMembersJournalWritesNothingOnlyTheDoorMay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  dir_.write("kvxwall.ini",
             "[echo]\nkind = msg\nbase = " + dir_.file("area") + "\naddress = 2:999/1\nbbs = Test A\narea = KVXWALL\n");
  ASSERT_EQ(chmod(dir_.file("kvxwall.ini").c_str(), 0644), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir_.file("area")));
  bool ok = false;
  add("first", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(chown(dir_.file("kvxwall.dat").c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(dir_.file("kvxwall.dat").c_str(), 0664), 0);
  const char* const posts[][2] = {{"2:999/1 ffffffff", "MEMBER POSTS THIS AS THE BBS"},
                                  {"2:999/1 00000001", "MEMBER POSTS THIS: shit"}};
  for (const auto& post : posts) {
    SCOPED_TRACE(post[1]);
    kvxwall w[kWallEntries];
    testing::internal::CaptureStdout();
    loadwall(w);
    testing::internal::GetCapturedStdout();
    std::string text = "kvxwall.jnl 1\n";
    for (const kvxwall& r : w) record(text, {"rec", r.tcolor, r.tmsg, r.tdate, r.tname});
    record(text, {"id", "2:999/2 12345678"});
    record(text, {"file", "kvxwall.ftn", "planted"});
    record(text, {"post", post[0], "`bright red`", post[1], "Member"});
    seal(text);
    dir_.write("kvxwall.jnl", text);
    ASSERT_EQ(chown(dir_.file("kvxwall.jnl").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir_.file("kvxwall.jnl").c_str(), 0644), 0);
    std::string said = add("after the member's", &ok);
    EXPECT_TRUE(ok) << said;
    EXPECT_EQ(dir_.read("kvxwall.ids").find("12345678"), std::string::npos) << "a MSGID noted on a member's word";
    EXPECT_EQ(dir_.read("kvxwall.ftn").find("planted"), std::string::npos);
    std::string area;
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("area")))
      area += dir_.read("area/" + e.path().filename().string());
    EXPECT_EQ(area.find("MEMBER"), std::string::npos) << said;
    EXPECT_NE(area.find("after the member's"), std::string::npos) << said;
  }
}

// An older version's kvxwall.ftn, read once: its waiting entries go into
// the spool and are posted, its MSGIDs keep old messages from coming
// again, and it is written anew in this version's form.
TEST_F(Journal, AnOlderStateIsReadOnce) {
  dir_.write("kvxwall.ini",
             "[echo]\nkind = msg\nbase = " + dir_.file("area") + "\naddress = 2:999/1\nbbs = Test A\narea = KVXWALL\n");
  ASSERT_EQ(std::filesystem::create_directory(dir_.file("area")), true);
  dir_.write("kvxwall.ftn", "msg:" + dir_.file("area") +
                                "\r\n0\r\n6b000010\r\n2:999/2 00000001\r\n\r\n2:999/1 6b000009\r\n`bright red`\r\n"
                                "waited in the old state\r\nOld Timer\r\n");
  ASSERT_EQ(chmod(dir_.file("kvxwall.ftn").c_str(), 0644), 0);
  // The message the old state had seen, tossed again.
  std::string h(190, '\0');
  h.replace(0, 3, "Bob");
  h.replace(36, 3, "All");
  dir_.write("area/5.msg", h + "\001MSGID: 2:999/2 00000001\rseen before\r * Origin: B (2:999/2)\r" + '\0');
  std::string said;
  int code = in_child([] { return echoimport(true) == 0 ? 0 : 1; }, &said);
  EXPECT_EQ(code, 0) << said;
  EXPECT_EQ(dir_.read("kvxwall.dat").find("seen before"), std::string::npos);
  EXPECT_NE(dir_.read("area/6.msg").find("waited in the old state"), std::string::npos);
  EXPECT_NE(dir_.read("area/6.msg").find("MSGID: 2:999/1 6b000009"), std::string::npos);
  EXPECT_EQ(dir_.read("kvxwall.ftn").rfind("kvxwall.ftn 2\n", 0), 0u) << dir_.read("kvxwall.ftn");
  code = in_child([] { return echoimport(true) == 0 ? 0 : 1; }, &said);
  EXPECT_EQ(code, 0) << said;
  EXPECT_FALSE(dir_.exists("area/7.msg")) << "posted once";
}

}  // namespace
