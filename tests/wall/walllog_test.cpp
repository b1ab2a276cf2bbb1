// The wall's log and the sysop's hand: real files, real processes.
#include "wall/walllog.h"

#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "child.h"
#include "doorkit/doorkit.h"
#include "wall/addentry.h"
#include "wall/moderate.h"
#include "wall/wallfile.h"
#include "wall/words.h"
#include "wall_fixture.h"

namespace {

class WallLog : public InWallDir {
 protected:
  void SetUp() override {
    InWallDir::SetUp();
    std::snprintf(od_control.od_logfile_name, sizeof od_control.od_logfile_name, "%s", logfile);
    od_control.od_node = 2;
  }
  void TearDown() override {
    od_control.od_logfile_name[0] = '\0';
    od_control.od_node = 0;
    InWallDir::TearDown();
  }
  static std::string quiet(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
  void add(const std::string& msg, const std::string& name = "Tess") {
    quiet([&] { ASSERT_TRUE(addentry("`bright green`", msg.c_str(), "12/22/26", name.c_str())); });
  }
  std::vector<std::string> wall() {
    kvxwall w[kWallEntries];
    quiet([&] { loadwall(w); });
    std::vector<std::string> m;
    for (const kvxwall& r : w) m.push_back(r.tmsg);
    return m;
  }
  std::vector<std::string> loglines() {
    std::string log = dir_.read(logfile);
    std::vector<std::string> out;
    for (std::size_t start = 0, lf; (lf = log.find('\n', start)) != std::string::npos; start = lf + 1)
      out.push_back(log.substr(start, lf - start));
    return out;
  }
  static std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> f;
    std::size_t start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos) {
      f.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    f.push_back(line.substr(start));
    return f;
  }
};

TEST_F(WallLog, AnAddIsOneLineWithEveryField) {
  add("hello `bright red`wall");
  std::vector<std::string> lines = loglines();
  ASSERT_EQ(lines.size(), 1u);
  std::vector<std::string> f = fields(lines[0]);
  ASSERT_EQ(f.size(), 9u) << lines[0];
  EXPECT_EQ(f[0].size(), 25u) << f[0];  // 2026-12-22T05:30:00+00:00
  EXPECT_EQ(f[1], "2");
  EXPECT_EQ(f[2], "Tess");
  EXPECT_EQ(f[3], "added");
  EXPECT_EQ(f[4], "`bright green`");
  EXPECT_EQ(f[5], "hello `bright red`wall");
  EXPECT_EQ(f[6], "12/22/26");
  EXPECT_EQ(f[7], "") << "no import's from";
  EXPECT_TRUE(std::regex_match(f[8], std::regex("c[0-9a-f]{16}"))) << "the change's mark: " << f[8];
}

TEST_F(WallLog, ConcurrentAddersLeaveWholeLines) {
  add("first");
  constexpr int kAdders = 32;
  std::vector<pid_t> pids;
  pids.reserve(kAdders);
  for (int n = 0; n < kAdders; ++n) {
    pids.push_back(start_child([n] {
      std::string msg = "adder " + std::to_string(n) + " " + std::string(40, 'x');
      return addentry("`bright green`", msg.c_str(), "12/22/26", "Node") ? 0 : 1;
    }));
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> lines = loglines();
  ASSERT_EQ(lines.size(), kAdders + 1u);
  int seen[kAdders] = {};
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::vector<std::string> f = fields(lines[k]);
    ASSERT_EQ(f.size(), 9u) << lines[k];
    int n = std::atoi(f[5].c_str() + 6);
    ASSERT_EQ(f[5], "adder " + std::to_string(n) + " " + std::string(40, 'x'));
    ++seen[n];
  }
  for (int n = 0; n < kAdders; ++n) EXPECT_EQ(seen[n], 1) << n;
}

// Fifteen adds: the wall holds m5 to m15, the log all fifteen.
TEST_F(WallLog, RemovingEachPositionBringsBackTheNewestFallenOff) {
  for (int p = 1; p <= kWallEntries; ++p) {
    SCOPED_TRACE("entry " + std::to_string(p));
    std::remove(dir_.file("kvxwall.dat").c_str());
    std::remove(dir_.file(logfile).c_str());
    for (int n = 1; n <= 15; ++n) add("m" + std::to_string(n));
    std::vector<std::string> before = wall();
    ASSERT_EQ(before[0], "m5");
    int code = -1;
    quiet([&] { code = removeentry(p); });
    ASSERT_EQ(code, 0);
    std::vector<std::string> expected = before;
    expected.erase(expected.begin() + (p - 1));
    expected.insert(expected.begin(), "m4");
    EXPECT_EQ(wall(), expected);
    // Again: m3 comes back, never the entry just taken off.
    quiet([&] { code = removeentry(p); });
    EXPECT_EQ(wall()[0], "m3");
    std::vector<std::string> last = fields(loglines().back());
    EXPECT_EQ(last[3], "removed");
  }
}

TEST_F(WallLog, RemovingWithNoLogBringsADefaultEntry) {
  for (int n = 1; n <= 11; ++n) add("m" + std::to_string(n));
  std::remove(dir_.file(logfile).c_str());
  int code = -1;
  quiet([&] { code = removeentry(11); });
  ASSERT_EQ(code, 0);
  kvxwall def;
  defaultentry(def);
  std::vector<std::string> w = wall();
  EXPECT_EQ(w[0], def.tmsg);
  EXPECT_EQ(w[10], "m10");
  testing::internal::CaptureStderr();
  EXPECT_EQ(removeentry(12), 10);
  EXPECT_EQ(removeentry(0), 10);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("no entry 12"), std::string::npos) << said;
}

TEST_F(WallLog, TabsBackslashesAndBackquotesRoundTrip) {
  const std::string name = "Tab\tMa\\n", msg = "back\\slash `bright red`a\ttab\\t and \\x41";
  add(msg, name);
  std::string line = loglines().back();
  EXPECT_EQ(fields(line).size(), 9u) << "a tab inside a field is escaped: " << line;
  for (int n = 0; n < 11; ++n) add("push " + std::to_string(n));
  int code = -1;
  quiet([&] { code = removeentry(1); });
  ASSERT_EQ(code, 0);
  kvxwall w[kWallEntries];
  quiet([&] { loadwall(w); });
  // Back from the log as an import would take it: the tabs (control bytes)
  // dropped, backslashes and backquotes as written.
  EXPECT_EQ(std::string(w[0].tmsg), "back\\slash `bright red`atab\\t and \\x41");
  EXPECT_EQ(std::string(w[0].tname), "TabMa\\n");
}

// -remove brings back what the log says only as an import would take it:
// anyone who may write the log can forge a line. Raw ESC and BEL never
// reach the wall (0x9B is CP437's cent sign, as a caller may type it), a
// colour the door does not write becomes bright blue, and an entry with a
// banned word (in its message or name) does not come back: the default
// entry does.
TEST_F(WallLog, RemovingBringsBackOnlyWhatAnImportWouldTake) {
  quiet([] { loadcuss(); });
  for (int n = 1; n <= 11; ++n) add("m" + std::to_string(n));
  struct Case {
    const char* name;
    std::string line;  // the forged log line's name, colour, message
    std::string tname, tcolor, tmsg;
  };
  kvxwall def;
  defaultentry(def);
  const Case kCases[] = {
      {"control bytes", "Evil\\x07\tadded\t`bright red`\tclear\\x1b[2J\\x9b2J me", "Evil", "`bright red`",
       "clear[2J\x9b"
       "2J me"},
      {"a colour of its own", "Pat\tadded\t`flashing red on white`\thi", "Pat", "`bright blue`", "hi"},
      {"a banned word", "Rude\tadded\t`bright red`\twhat the shit", def.tname, def.tcolor, def.tmsg},
      {"a banned name", "Mister Shit\tadded\t`bright red`\tclean", def.tname, def.tcolor, def.tmsg},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string log = dir_.read(logfile);
    dir_.write(logfile, log + "2026-12-22T06:00:00+00:00\t1\t" + c.line + "\t12/22/26\n");
    int code = -1;
    quiet([&] { code = removeentry(11); });
    ASSERT_EQ(code, 0);
    kvxwall w[kWallEntries];
    quiet([&] { loadwall(w); });
    EXPECT_EQ(std::string(w[0].tname), c.tname);
    EXPECT_EQ(std::string(w[0].tcolor), c.tcolor);
    EXPECT_EQ(std::string(w[0].tmsg), c.tmsg);
  }
}

// -remove reads the log from its end: lines of older doors (raw CP437) and
// of this one (UTF-8) read back as the door's text, a line too long to be
// the door's is passed over, and the
// thousands of lines before what it needs are never looked at. A line torn
// by a full disk is passed over, and the next line starts on a line of its
// own.
TEST_F(WallLog, RemovingReadsTheLogBackFromItsEnd) {
  for (int n = 1; n <= 11; ++n) add("m" + std::to_string(n));
  const std::string log = dir_.read(logfile);
  std::string older;
  for (int n = 0; n < 20000; ++n) older += "2026-12-22T05:30:00+00:00\t1\tAnn\tnotice\t\tsomething\t\n";
  older += "2026-12-21T05:30:00+00:00\t1\tJos\x82\tadded\t`bright red`\told \x81\t12/21/26\n";
  older += "2026-12-21T05:31:00+00:00\t1\tJos\xC3\xA9\tadded\t`bright red`\tnew \xC3\xBC\t12/21/26\n";
  older += "2026-12-21T05:32:00+00:00\t1\tLong\tadded\t`bright red`\t" + std::string(3000, 'x') + "\t12/21/26\n";
  dir_.write(logfile, older + log + "2026-12-22T06:00:00+00:00\t1\tHalf\tadded\t`bright red`\thalf");

  int code = -1;
  quiet([&] { code = removeentry(1); });
  ASSERT_EQ(code, 0);
  kvxwall w[kWallEntries];
  quiet([&] { loadwall(w); });
  EXPECT_STREQ(w[0].tmsg, "new \x81");
  EXPECT_STREQ(w[0].tname, "Jos\x82");
  quiet([&] { code = removeentry(1); });
  quiet([&] { loadwall(w); });
  EXPECT_STREQ(w[0].tmsg, "old \x81");
  EXPECT_STREQ(w[0].tname, "Jos\x82");
  EXPECT_STREQ(w[1].tmsg, "m2");
  // The torn last line stays one line of its own: the next is not glued to it.
  std::string after = dir_.read(logfile);
  // Whatever the clock says: the torn line ends, and a dated line of its own follows.
  EXPECT_TRUE(std::regex_search(after, std::regex("\thalf\n[0-9]{4}-[0-9]{2}-[0-9]{2}T[^\n]*\tremoved\t")))
      << after.substr(after.size() > 400 ? after.size() - 400 : 0);
}

}  // namespace
