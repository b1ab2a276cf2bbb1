// The shared wall's import, on a *.MSG folder the test fills as a tosser
// would: what comes in, what is passed over, and bad settings.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "call.h"
#include "child.h"
#include "doorkit/doorkit.h"
#include "wall/addentry.h"
#include "wall/ftn/echobase.h"
#include "wall/ftn/import.h"
#include "wall/ftn/post.h"
#include "wall/ftn/spool.h"
#include "wall/wallfile.h"
#include "wall/words.h"
#include "wall_fixture.h"

namespace {

class Echo : public InWallDir {
 protected:
  // Runs `body` in a child, as one run of the door (the settings are read
  // once a run); its standard output is returned, and `ok` says it exited 0.
  std::string run(const std::function<bool()>& body, bool* ok = nullptr) {
    std::string said;
    int code = in_child([&] { return body() ? 0 : 1; }, &said);
    if (ok) *ok = code == 0;
    return said;
  }
  void settings(const std::string& extra = "") {
    dir_.write("kvxwall.ini", "[echo]\nkind = msg\nbase = " + dir_.file("area") +
                                  "\naddress = 2:999/1\nbbs = Test A\n" + "area = KVXWALL\n" + extra);
  }
  // A message as the tosser stores one it brought in (Local clear).
  void tossed(int n, const std::string& from, const std::string& msgid, const std::string& text) {
    std::string h(190, '\0');
    h.replace(0, std::min<std::size_t>(from.size(), 35), from.substr(0, 35));
    h.replace(36, 3, "All");
    h.replace(144, 19, "21 Dec 26  10:00:00");
    std::string body = (msgid.empty() ? "" : "\001MSGID: " + msgid + "\r") + text + "\r * Origin: B (2:999/2)\r";
    std::system(("mkdir -p '" + dir_.file("area") + "'").c_str());
    dir_.write("area/" + std::to_string(n) + ".msg", h + body + std::string(1, '\0'));
  }
  std::string wall() { return dir_.read("kvxwall.dat"); }
  // The wall as it is now, its creation notice kept off the test's output.
  static void onwall(kvxwall* w) {
    testing::internal::CaptureStdout();
    loadwall(w);
    testing::internal::GetCapturedStdout();
  }
};

TEST_F(Echo, NewMessagesBecomeTheNewestEntriesOnce) {
  settings();
  tossed(2, "Bob", "2:999/2 00000001", "\001KVXCOLOR: `bright red`\rfirst from B");
  tossed(3, std::string(30, 'N'), "2:999/2 00000002", std::string(100, 'm'));
  tossed(4, "Own", "2:999/1 00000009", "our own, come back");
  tossed(5, "Empty", "2:999/2 00000003", "");
  tossed(6, "Rude", "2:999/2 00000004", "what the shit");
  tossed(7, "Odd", "2:999/2 00000005", "\001KVXCOLOR: not a code\rcolour refused");
  tossed(8, "Bob", "2:999/2 00000001", "first from B");  // the same MSGID again
  bool ok = false;
  run(
      [] {
        loadcuss();
        kvxwall w[kWallEntries];
        loadwall(w);
        return echoimport() == 3;
      },
      &ok);
  EXPECT_TRUE(ok);
  kvxwall w[kWallEntries];
  onwall(w);
  EXPECT_STREQ(w[8].tmsg, "first from B");
  EXPECT_STREQ(w[8].tcolor, "`bright red`");
  EXPECT_STREQ(w[8].tdate, "12/21/26");
  EXPECT_EQ(std::string(w[9].tname), std::string(19, 'N'));  // cut as the wall file cuts
  EXPECT_EQ(std::string(w[9].tmsg), std::string(79, 'm'));
  EXPECT_STREQ(w[10].tmsg, "colour refused");
  EXPECT_STREQ(w[10].tcolor, "`bright blue`");
  EXPECT_STREQ(w[7].tname, "Dax Korrin");  // the wall's oldest went
  EXPECT_EQ(wall().find("our own"), std::string::npos);
  EXPECT_EQ(wall().find("shit"), std::string::npos);
  // Nothing new: nothing changes.
  std::string before = wall();
  run([] { return echoimport() == 0; }, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(wall(), before);
}

// A wall that cannot take the entries leaves them in the area: they come at
// the next import, once the wall can be written.
// A remote's MSGID never becomes the door's state: one with a line feed
// (a *.MSG kludge ends at CR only), a control byte, or not as FTS-0009 has
// it, is passed over with a console line; the state keeps its own lines,
// nothing is posted from it, and the next message comes in as ever.
TEST_F(Echo, AMsgidThatIsNotOneIsPassedOver) {
  settings();
  tossed(2, "Mallory", "2:999/2 00000001\n\n2:999/1 deadbeef\n`bright red`\nINJECTED BY A REMOTE\nThe Sysop",
         "looks harmless");
  tossed(3, "Eve", "2:999/2 0000\x1b[2J", "a control byte");
  tossed(4, "Trent", "2:999/2 123456789", "a serial too long");
  tossed(5, "Bob", "2:999/2 00000005", "the next one");
  bool ok = false;
  std::string said = run([] { return echoimport(true) == 1; }, &ok);
  EXPECT_TRUE(ok) << said;
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = said.find("its MSGID is not one FTS-0009 allows", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 3u) << "a console line each: " << said;
  std::string state = dir_.read("kvxwall.ftn");
  EXPECT_EQ(state.find("INJECTED"), std::string::npos) << state;
  EXPECT_EQ(state.find("deadbeef"), std::string::npos) << state;
  EXPECT_EQ(wall().find("INJECTED"), std::string::npos);
  EXPECT_EQ(wall().find("looks harmless"), std::string::npos);
  EXPECT_NE(wall().find("the next one"), std::string::npos);
  // Nothing was queued to go out, and another import takes nothing again.
  EXPECT_FALSE(dir_.exists("area/6.msg"));
  said = run([] { return echoimport(true) == 0; }, &ok);
  EXPECT_TRUE(ok) << said;
  EXPECT_FALSE(dir_.exists("area/6.msg"));
}

// The same in a JAM base, whose subfields are raw bytes: a MSGID subfield
// with line feeds is passed over and changes no state.
TEST_F(Echo, AJamMsgidWithLineFeedsIsPassedOver) {
  dir_.write("kvxwall.ini", "[echo]\nkind = jam\nbase = " + dir_.file("jam/wall") +
                                "\naddress = 2:999/1\nbbs = Test A\narea = KVXWALL\n");
  ASSERT_EQ(mkdir(dir_.file("jam").c_str(), 0755), 0);
  for (const char* id : {"2:999/2 00000001\n\n2:999/1 deadbeef\nINJECTED BY A REMOTE", "2:999/2 00000002"}) {
    echomsg m{};
    std::snprintf(m.from, sizeof m.from, "%s", "Mallory");
    std::snprintf(m.to, sizeof m.to, "%s", "All");
    std::snprintf(m.msgid, sizeof m.msgid, "%s", id);
    std::snprintf(m.oaddr, sizeof m.oaddr, "%s", "2:999/2");
    std::snprintf(m.text, sizeof m.text, "%s", std::strchr(id, '\n') ? "looks harmless\r" : "the next one\r");
    const char* why = nullptr;
    ASSERT_TRUE(postmessage(BaseKind::Jam, dir_.file("jam/wall").c_str(), m, "TEST", true, &why)) << why;
  }
  // As another system wrote them: not local.
  std::string jhr = dir_.read("jam/wall.jhr");
  for (std::size_t at = 1024; (at = jhr.find(std::string("JAM\0", 4), at)) != std::string::npos; at += 4)
    jhr[at + 52] = 0;
  dir_.write("jam/wall.jhr", jhr);
  bool ok = false;
  std::string said = run([] { return echoimport(true) == 1; }, &ok);
  EXPECT_TRUE(ok) << said;
  EXPECT_NE(said.find("its MSGID is not one FTS-0009 allows"), std::string::npos) << said;
  EXPECT_EQ(dir_.read("kvxwall.ftn").find("INJECTED"), std::string::npos);
  EXPECT_EQ(dir_.read("kvxwall.ids").find("INJECTED"), std::string::npos);
  EXPECT_EQ(wall().find("looks harmless"), std::string::npos);
  EXPECT_NE(wall().find("the next one"), std::string::npos);
}

// A message file numbered past 2^32 - 1 (a restore, say) is none a tosser
// gives: the import and the door's own posts go on as if it were not there.
TEST_F(Echo, ANumberPastTheTossersIsPassedOver) {
  settings();
  tossed(2, "Bob", "2:999/2 00000001", "before the odd one");
  tossed(0, "Odd", "2:999/2 00000002", "numbered out of reach");
  std::rename(dir_.file("area/0.msg").c_str(), dir_.file("area/4294967296.msg").c_str());
  bool ok = false;
  std::string said = run([] { return echoimport(true) == 1; }, &ok);
  EXPECT_TRUE(ok) << said;
  EXPECT_NE(said.find("a message number past any a tosser gives"), std::string::npos) << said;
  tossed(3, "Bob", "2:999/2 00000003", "after the odd one");
  said = run([] { return echoimport(true) == 1; }, &ok);
  EXPECT_TRUE(ok) << said;
  EXPECT_NE(wall().find("after the odd one"), std::string::npos);
  EXPECT_EQ(wall().find("numbered out of reach"), std::string::npos);
  run([] { return addentry("`bright green`", "posted in reach", "12/22/26", "Ann"); }, &ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(dir_.read("area/4.msg").find("posted in reach"), std::string::npos) << "numbered as the tosser numbers";
}

// A message that comes again (tossed again, resent, by a second path of
// the network) is never taken twice: not after 1,000 newer ones, not a
// week later. The MSGIDs seen are kept in kvxwall.ids, the door's own.
TEST_F(Echo, AMessageComingAgainLongAfterIsNotTakenTwice) {
  settings();
  tossed(2, "Bob", "2:999/2 0000abcd", "the one that comes again");
  for (int n = 3; n < 1004; ++n) tossed(n, "Newer", "2:999/3 " + std::to_string(n), "newer " + std::to_string(n));
  bool ok = false;
  std::string said = run([] { return echoimport(true) == 1002; }, &ok);
  ASSERT_TRUE(ok) << said;
  struct stat st {};
  ASSERT_EQ(stat(dir_.file("kvxwall.ids").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u) << "writable by the door's user alone";
  tossed(1004, "Bob", "2:999/2 0000abcd", "the one that comes again");
  said = run([] { return echoimport(true) == 0; }, &ok);
  EXPECT_TRUE(ok) << "after 1,000 newer ones: " << said;
  // A week later, by another path.
  std::string ids = dir_.read("kvxwall.ids");
  std::size_t at = ids.find(" 2:999/2 0000abcd");
  ASSERT_NE(at, std::string::npos) << ids;
  std::size_t start = ids.rfind('\n', at) == std::string::npos ? 0 : ids.rfind('\n', at) + 1;
  ids.replace(start, at - start, std::to_string(std::time(nullptr) - 7 * 86400));
  dir_.write("kvxwall.ids", ids);
  ASSERT_EQ(chmod(dir_.file("kvxwall.ids").c_str(), 0644), 0);
  tossed(1005, "Bob", "2:999/2 0000abcd", "the one that comes again");
  said = run([] { return echoimport(true) == 0; }, &ok);
  EXPECT_TRUE(ok) << "a week later: " << said;
  tossed(1006, "Bob", "2:999/2 0000abce", "a new one still comes");
  said = run([] { return echoimport(true) == 1; }, &ok);
  EXPECT_TRUE(ok) << said;
}

TEST_F(Echo, EntriesWaitForAWallThatCanTakeThem) {
  settings();
  tossed(2, "Bob", "2:999/2 00000001", "kept for later");
  ASSERT_EQ(mkfifo(dir_.file("kvxwall.dat").c_str(), 0644), 0);  // refused: neither read nor written
  bool ok = false;
  run([] { return echoimport() == 0; }, &ok);
  EXPECT_TRUE(ok);
  std::remove(dir_.file("kvxwall.dat").c_str());
  run([] { return echoimport() == 1; }, &ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(wall().find("kept for later"), std::string::npos);
  run([] { return echoimport() == 0; }, &ok);  // and only once
  EXPECT_TRUE(ok);
}

TEST_F(Echo, BadSettingsLeaveALocalWallWithOneLine) {
  struct Case {
    const char* name;
    std::string ini;
    const char* says;
  };
  const Case kCases[] = {
      {"kind", "[echo]\nkind = zip\nbase = x\naddress = 2:999/1\nbbs = B\narea = A\n", "kind must be jam or msg"},
      {"address", "[echo]\nkind = msg\nbase = x\naddress = fidonet\nbbs = B\narea = A\n", "not an FTN address"},
      {"syntax", "[echo\nkind = msg\n", "line 1"},
      {"a negative address", "[echo]\nkind = msg\nbase = x\naddress = -1:-1/-1\nbbs = B\narea = A\n",
       "not an FTN address"},
      {"a signed address", "[echo]\nkind = msg\nbase = x\naddress = +2:+999/+1\nbbs = B\narea = A\n",
       "not an FTN address"},
      {"a node out of range", "[echo]\nkind = msg\nbase = x\naddress = 2:999/99999999999\nbbs = B\narea = A\n",
       "not an FTN address"},
      {"zone 0", "[echo]\nkind = msg\nbase = x\naddress = 0:999/1\nbbs = B\narea = A\n", "not an FTN address"},
      {"two [echo] sections",
       "[echo]\nkind = msg\nbase = x\naddress = 2:999/1\nbbs = B\narea = A\n[echo]\nbase = /elsewhere\n",
       "more than one [echo]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    dir_.write("kvxwall.ini", c.ini);
    bool ok = false;
    std::string said = run([] { return !echoon(); }, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(said.find("kvxwall.ini"), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line: " << said;
  }
  std::remove(dir_.file("kvxwall.ini").c_str());
  bool ok = false;
  EXPECT_EQ(run([] { return !echoon(); }, &ok), "") << "no settings: a local wall, nothing said";
  EXPECT_TRUE(ok);
}

// A kvxwall.ini that another user could have written (group- or
// world-writable, or someone else's) is not taken: a local wall.
TEST_F(Echo, SettingsOthersCanChangeAreNotTaken) {
  settings();
  ASSERT_EQ(chmod(dir_.file("kvxwall.ini").c_str(), 0664), 0);
  bool ok = false;
  std::string said = run([] { return !echoon(); }, &ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(said.find("other users may change it"), std::string::npos) << said;
  ASSERT_EQ(chmod(dir_.file("kvxwall.ini").c_str(), 0644), 0);
  EXPECT_EQ(run([] { return echoon(); }, &ok), "");
  EXPECT_TRUE(ok);
}

// What another system sends is kept only as the door's own entries are: a
// colour the door writes, no control byte, its charset converted to CP437,
// and the banned words looked for in the writer's name too.
TEST_F(Echo, RemoteTextKeepsOnlyWhatTheDoorWouldWrite) {
  settings();
  tossed(2, "Esc", "2:999/2 00000001", "\001KVXCOLOR: \x1b[2J\rcolour is an escape");
  tossed(3, "Ctl\x07Name", "2:999/2 00000002", "\001KVXCOLOR: `bright red`x\rbell\x07 and \x1b[31mcodes");
  tossed(4, "J\xc3\xbcrgen", "2:999/2 00000003",
         "\001CHRS: UTF-8 4\rGr\xc3\xbc\xc3\x9f"
         "e \xc2\x9b"
         "2J \xe2\x82\xac!");
  tossed(5, "Mister Shit", "2:999/2 00000004", "a clean message");
  tossed(6, "Undated", "2:999/2 00000005", "when was this");
  std::string undated = dir_.read("area/6.msg");
  undated.replace(144, 20, std::string(20, '\0'));  // no date written: today's
  dir_.write("area/6.msg", undated);
  bool ok = false;
  run(
      [] {
        std::snprintf(od_control.od_logfile_name, sizeof od_control.od_logfile_name, "kvxwall.log");
        loadcuss();
        return echoimport() == 4;
      },
      &ok);
  EXPECT_TRUE(ok);
  kvxwall w[kWallEntries];
  onwall(w);
  EXPECT_STREQ(w[7].tcolor, "`bright blue`");
  EXPECT_STREQ(w[7].tmsg, "colour is an escape");
  EXPECT_STREQ(w[8].tcolor, "`bright blue`");
  EXPECT_STREQ(w[8].tname, "CtlName");
  EXPECT_STREQ(w[8].tmsg, "bell and [31mcodes");
  EXPECT_STREQ(w[9].tname, "J\x81rgen");
  EXPECT_STREQ(w[9].tmsg,
               "Gr\x81\xe1"
               "e 2J ?!");  // the C1 CSI dropped, the euro sign CP437 lacks a '?'
  char today[9];
  std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%m/%d/%y", std::localtime(&now));
  EXPECT_STREQ(w[10].tdate, today);
  EXPECT_EQ(wall().find("clean message"), std::string::npos) << "a banned word in the name";
  EXPECT_NE(dir_.read("kvxwall.log").find("\tMister Shit\trefused\t"), std::string::npos);
  // With nothing new the import writes nothing, not even its state.
  struct stat before {
  }, after{};
  ASSERT_EQ(stat(dir_.file("kvxwall.ftn").c_str(), &before), 0);
  run([] { return echoimport() == 0; }, &ok);
  ASSERT_EQ(stat(dir_.file("kvxwall.ftn").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "kvxwall.ftn was replaced";
}

// A state that cannot be written (a full disk): the import is refused, so
// that nothing can come twice, and the same messages come whole, once,
// when it can be written again.
TEST_F(Echo, AStateThatCannotBeWrittenRefusesTheImport) {
  settings();
  tossed(2, "Bob", "2:999/2 00000001", "after the disk is freed");
  bool ok = false;
  std::string said = run(
      [] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{40, 40};  // no data file of the door's fits
        setrlimit(RLIMIT_FSIZE, &lim);
        return echoimport() == 0;
      },
      &ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(said.find("cannot write"), std::string::npos) << said;
  EXPECT_EQ(wall().find("after the disk is freed"), std::string::npos);
  run([] { return echoimport() == 1; }, &ok);
  EXPECT_TRUE(ok);
  run([] { return echoimport() == 0; }, &ok);
  EXPECT_TRUE(ok) << "once";
}

// With the tosser's busy file named, an entry is never posted while the
// tosser runs (it would overwrite it), and while the door posts the tosser
// waits on the same file.
TEST_F(Echo, NoPostWhileTheTosserIsBusy) {
  settings("busy = " + dir_.file("crashmail.prefs.busy") + "\n");
  ASSERT_EQ(mkdir(dir_.file("area").c_str(), 0755), 0);
  dir_.write("crashmail.prefs.busy", "");  // the tosser is running
  bool ok = false;
  run([] { return addentry("`bright green`", "held back", "12/22/26", "Ann"); }, &ok);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(dir_.exists("area/2.msg")) << "not posted while the tosser is busy";
  std::remove(dir_.file("crashmail.prefs.busy").c_str());  // the tosser is done
  run(
      [] {
        echoflush(false);
        return true;
      },
      &ok);
  EXPECT_NE(dir_.read("area/2.msg").find("held back"), std::string::npos);
  EXPECT_FALSE(dir_.exists("crashmail.prefs.busy")) << "the door's own busy file is gone again";
}

// A call's start takes one batch of a large area (256 messages), the rest
// come later; -sync takes the whole area in at once.
// The tosser's busy file never stops the shared wall for good: one the
// door left behind (its process gone, or of another boot) is taken back
// and the post goes on; a foreign one that has stood past ten minutes is
// said on the console each time, and left where it is.
TEST_F(Echo, AStaleBusyFileStopsNothingForGood) {
  settings("busy = " + dir_.file("crashmail.prefs.busy") + "\n");
  ASSERT_EQ(mkdir(dir_.file("area").c_str(), 0755), 0);
  pid_t gone = start_child([] { return 0; });
  waitpid(gone, nullptr, 0);
  std::string boot;
  std::ifstream("/proc/sys/kernel/random/boot_id") >> boot;
  struct Case {
    const char* name;
    std::string busy;
    bool posted;
    bool foreign;  // another user's file, the door's mark written into it
  };
  const Case kCases[] = {
      {"the door's own, its process gone", "kvxwall " + std::to_string(gone) + " " + boot + "\n", true, false},
      {"the door's own, of another boot", "kvxwall " + std::to_string(getpid()) + " 0-another-boot\n", true, false},
      {"the tosser's, old", "crashmail\n", false, false},
      {"another user's, the door's mark in it", "kvxwall " + std::to_string(gone) + " " + boot + "\n", false, true},
  };
  int n = 2;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.foreign && geteuid() != 0) continue;  // needs root to give the file away
    dir_.write("crashmail.prefs.busy", c.busy);
    if (c.foreign) {
      ASSERT_EQ(chown(dir_.file("crashmail.prefs.busy").c_str(), 65534, 65534), 0);
    }
    timeval old[2] = {{std::time(nullptr) - 20 * 60, 0}, {std::time(nullptr) - 20 * 60, 0}};
    ASSERT_EQ(utimes(dir_.file("crashmail.prefs.busy").c_str(), old), 0);
    bool ok = false;
    std::string said = run([] { return addentry("`bright green`", "through the busy file", "12/22/26", "Ann"); }, &ok);
    ASSERT_TRUE(ok) << said;
    EXPECT_EQ(dir_.exists("area/" + std::to_string(n) + ".msg"), c.posted) << said;
    EXPECT_EQ(said.find(c.posted ? "takes back" : "waits no longer on") != std::string::npos, true) << said;
    EXPECT_EQ(dir_.exists("crashmail.prefs.busy"), !c.posted) << "a foreign one is never removed";
    if (c.posted) ++n;
    std::remove(dir_.file("crashmail.prefs.busy").c_str());
  }
}

// -sync ends on SIGTERM as a call does: promptly, between two steps, with
// what it holds let go, and with the call's exit code.
TEST_F(Echo, SyncEndsOnASignalLettingGoOfWhatItHolds) {
  settings("busy = " + dir_.file("crashmail.prefs.busy") + "\n");
  ASSERT_EQ(mkdir(dir_.file("area").c_str(), 0755), 0);
  bool ok = false;
  dir_.write("crashmail.prefs.busy", "crashmail\n");  // the tosser runs: the add leaves it waiting, -sync waits for it
  run([] { return addentry("`bright green`", "waits for the tosser", "12/22/26", "Ann"); }, &ok);
  ASSERT_TRUE(ok);
  ASSERT_FALSE(dir_.exists("area/2.msg"));
  CallSetup s;
  s.stdio = CallSetup::Stdio::Pipes;
  s.args = {"-sync"};
  s.cwd = dir_.path();
  Call sync(s);
  // Once it catches SIGTERM (it then waits on the busy file, or is about to).
  auto catches_sigterm = [&sync] {
    std::ifstream status("/proc/" + std::to_string(sync.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return 0ull;
  };
  for (int tries = 0; tries < 1000 && !catches_sigterm(); ++tries) usleep(10000);
  ASSERT_TRUE(catches_sigterm());
  kill(sync.pid(), SIGTERM);
  EXPECT_EQ(sync.wait_exit(3000), 2) << sync.errors();
  EXPECT_EQ(dir_.read("crashmail.prefs.busy"), "crashmail\n");
  EXPECT_FALSE(dir_.exists("area/2.msg"));
  // Nothing of it is left holding: the next -sync, the tosser done, posts.
  std::remove(dir_.file("crashmail.prefs.busy").c_str());
  Call again(s);
  EXPECT_EQ(again.wait_exit(), 0) << again.errors();
  EXPECT_NE(dir_.read("area/2.msg").find("waits for the tosser"), std::string::npos);
  EXPECT_FALSE(dir_.exists("crashmail.prefs.busy"));
}

TEST_F(Echo, ALargeAreaComesInBatchesAndSyncTakesItAll) {
  settings();
  for (int n = 2; n < 2002; ++n) tossed(n, "Bulk", "2:999/2 " + std::to_string(n), "bulk " + std::to_string(n));
  bool ok = false;
  run([] { return echoimport() == 256; }, &ok);
  EXPECT_TRUE(ok) << "a call's start: one batch";
  EXPECT_NE(wall().find("bulk 257\r\n"), std::string::npos);
  run([] { return echoimport(true) == 2000 - 256; }, &ok);
  EXPECT_TRUE(ok) << "-sync: all the rest";
  EXPECT_NE(wall().find("bulk 2001\r\n"), std::string::npos);
  run([] { return echoimport(true) == 0; }, &ok);
  EXPECT_TRUE(ok) << "and none twice";
}

// The tosser's purge renumbers the area below the read point: the area is
// read again from its start, and what was taken before does not come again.
TEST_F(Echo, ARenumberedAreaIsReadAgainWithoutRepeats) {
  settings();
  for (int n = 2; n < 22; ++n) tossed(n, "Old", "2:999/2 " + std::to_string(n), "old " + std::to_string(n));
  bool ok = false;
  run([] { return echoimport() == 20; }, &ok);
  ASSERT_TRUE(ok);
  for (int n = 2; n < 22; ++n) std::remove(dir_.file("area/" + std::to_string(n) + ".msg").c_str());
  tossed(2, "Old", "2:999/2 20", "old 20");  // the two it kept, renumbered
  tossed(3, "Old", "2:999/2 21", "old 21");
  tossed(4, "New", "2:999/2 99", "new after the purge");
  std::string said = run([] { return echoimport() == 1; }, &ok);  // the new one alone
  EXPECT_TRUE(ok) << said;
  EXPECT_NE(said.find("renumbered"), std::string::npos) << said;
  EXPECT_NE(wall().find("new after the purge"), std::string::npos);
  std::string w = wall();
  EXPECT_EQ(w.find("old 21"), w.rfind("old 21")) << "not twice";

  // Renumbered again, and new messages tossed past the read point before
  // the next import: the message at the read point is another one now.
  for (int n = 2; n < 5; ++n) std::remove(dir_.file("area/" + std::to_string(n) + ".msg").c_str());
  tossed(2, "New", "2:999/2 99", "new after the purge");
  for (int n = 3; n < 8; ++n) tossed(n, "Newer", "2:999/2 50" + std::to_string(n), "newer " + std::to_string(n));
  said = run([] { return echoimport() == 5; }, &ok);
  EXPECT_TRUE(ok) << said;
  w = wall();
  for (int n = 3; n < 8; ++n) EXPECT_NE(w.find("newer " + std::to_string(n)), std::string::npos) << n;
  EXPECT_EQ(w.find("new after the purge"), w.rfind("new after the purge")) << "not twice";
}

// An area that has not changed since the import took all it held is not
// read again: a call's start costs the same whatever it holds. Any name
// added, removed or renamed in it since, and it is read as ever.
TEST_F(Echo, AnAreaThatHasNotChangedIsNotReadAgain) {
  settings();
  for (int n = 2; n < 6; ++n) tossed(n, "Old", "2:999/2 " + std::to_string(n), "old " + std::to_string(n));
  auto age = [this](long seconds) {  // the area's last change that long ago
    timespec t[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    return utimensat(AT_FDCWD, dir_.file("area").c_str(), t, 0) == 0;
  };
  ASSERT_TRUE(age(60));
  bool ok = false;
  run([] { return echoimport() == 4; }, &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(dir_.read("kvxwall.ftn").find("\nlisted\t"), std::string::npos) << dir_.read("kvxwall.ftn");

  // A message put in with the area's time set back: the import does not look.
  struct stat st {};
  ASSERT_EQ(stat(dir_.file("area").c_str(), &st), 0);
  tossed(6, "Hidden", "2:999/2 6", "not looked for");
  timespec back[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.file("area").c_str(), back, 0), 0);
  run([] { return echoimport() == 0; }, &ok);
  EXPECT_TRUE(ok);
  // A real change of the area: read, and the message comes.
  tossed(7, "New", "2:999/2 7", "a new one");
  run([] { return echoimport() == 2; }, &ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(wall().find("a new one"), std::string::npos);
  EXPECT_NE(wall().find("not looked for"), std::string::npos);
  // Changed a moment ago: its time is not kept, so the next import reads it.
  EXPECT_EQ(dir_.read("kvxwall.ftn").find("\nlisted\t"), std::string::npos);
}

// A kvxwall.ftn that cannot be read or replaced (a FIFO planted there):
// the import takes nothing, rather than the same messages again at every
// call. It is the import's alone: an add lands and is posted all the same.
TEST_F(Echo, AStateFileThatCannotBeReadStopsTheSharedWall) {
  settings();
  tossed(2, "Bob", "2:999/2 00000001", "only once");
  ASSERT_EQ(mkfifo(dir_.file("kvxwall.ftn").c_str(), 0644), 0);
  bool ok = false;
  for (int call = 0; call < 2; ++call) {
    std::string said = run([] { return echoimport() == 0; }, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(said.find("takes nothing in"), std::string::npos) << said;
  }
  EXPECT_EQ(wall().find("only once"), std::string::npos);
  std::string said = run(
      [] {
        return addentry("`bright green`", "on this wall", "12/22/26", "Ann") &&
               addentry("`bright green`", "and this", "12/22/26", "Ann");
      },
      &ok);
  EXPECT_TRUE(ok) << "local adds land: " << said;
  EXPECT_NE(wall().find("on this wall"), std::string::npos);
  EXPECT_NE(wall().find("and this"), std::string::npos);
  EXPECT_NE(dir_.read("area/4.msg").find("and this"), std::string::npos) << said;

  // One that another user could have written is not taken either; one the
  // door makes is its own.
  std::remove(dir_.file("kvxwall.ftn").c_str());
  run([] { return echoimport() == 1; }, &ok);
  EXPECT_TRUE(ok);
  struct stat st {};
  ASSERT_EQ(stat(dir_.file("kvxwall.ftn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u) << "made writable by the door's user alone";
  ASSERT_EQ(chmod(dir_.file("kvxwall.ftn").c_str(), 0666), 0);
  tossed(3, "Bob", "2:999/2 00000002", "not while the state is open to all");
  said = run([] { return echoimport() == 0; }, &ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(said.find("other users may change it"), std::string::npos) << said;
}

// A spool of another user's (a folder others may write, a symlink to
// somewhere else) is never used: it is set aside, a spool of the door's own
// is made, and the entry is posted.
TEST_F(Echo, ASpoolThatIsNotTheDoorsOwnIsSetAside) {
  settings();
  ASSERT_EQ(mkdir(dir_.file("area").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.file("elsewhere").c_str(), 0777), 0);
  int n = 2;
  for (const char* kind : {"folder", "symlink"}) {
    SCOPED_TRACE(kind);
    if (std::strcmp(kind, "folder") == 0) {
      ASSERT_EQ(mkdir(dir_.file("kvxwall.out").c_str(), 0777), 0);
      ASSERT_EQ(chmod(dir_.file("kvxwall.out").c_str(), 0777), 0);
    } else {
      ASSERT_EQ(symlink(dir_.file("elsewhere").c_str(), dir_.file("kvxwall.out").c_str()), 0);
    }
    bool ok = false;
    std::string said = run([] { return addentry("`bright green`", "past a planted spool", "12/22/26", "Ann"); }, &ok);
    ASSERT_TRUE(ok) << said;
    EXPECT_NE(said.find("sets aside kvxwall.out"), std::string::npos) << said;
    EXPECT_NE(dir_.read("area/" + std::to_string(n++) + ".msg").find("past a planted spool"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(lstat(dir_.file("kvxwall.out").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) && (st.st_mode & 022) == 0) << "the door's own now";
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("elsewhere"))) << "nothing written through the link";
    std::filesystem::remove_all(dir_.file("kvxwall.out"));
  }
}

// A caller's entry that looks like a line tossers and readers keep for
// themselves travels so that none takes it for one, and arrives as typed.
TEST_F(Echo, EntriesThatLookLikeControlLinesTravelIntact) {
  settings();
  const std::vector<std::string> texts = {"AREA:OTHER", "SEEN-BY: 1/1", "--- not a tear line",
                                          " * Origin: fake (1:1/1)"};
  ASSERT_EQ(mkdir(dir_.file("area").c_str(), 0755), 0);
  bool ok = false;
  run(
      [&] {
        for (const std::string& t : texts)
          if (!addentry("`bright green`", t.c_str(), "12/22/26", "Tricky")) return false;
        return true;
      },
      &ok);
  ASSERT_TRUE(ok);
  for (int n = 2; n < 6; ++n) {
    std::string posted = dir_.read("area/" + std::to_string(n) + ".msg");
    ASSERT_GT(posted.size(), 190u) << n;
    std::string text = posted.substr(190);
    for (std::size_t at = 0, cr; (cr = text.find('\r', at)) != std::string::npos; at = cr + 1) {
      std::string line = text.substr(at, cr - at);
      if (line.find(texts[static_cast<std::size_t>(n - 2)]) == std::string::npos || line[0] == '\001') continue;
      EXPECT_EQ(line.rfind("  ", 0), 0u) << "the body line starts with two blanks: " << line;
    }
    EXPECT_NE(text.find("\001CHRS: CP437 2\r"), std::string::npos);
    // As another system gets it: not written there, from elsewhere.
    posted[186] = posted[187] = '\0';  // the attributes: no longer local
    for (std::size_t at; (at = posted.find("2:999/1")) != std::string::npos;) posted.replace(at, 7, "2:999/7");
    dir_.write("area/" + std::to_string(n) + ".msg", posted);
  }
  run(
      [] {
        loadcuss();
        std::remove("kvxwall.ftn");  // a system that has never seen these
        return echoimport() == 4;
      },
      &ok);
  EXPECT_TRUE(ok);
  kvxwall w[kWallEntries];
  onwall(w);
  for (std::size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(std::string(w[7 + k].tmsg), texts[k]);
}

}  // namespace
