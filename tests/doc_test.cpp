// The documents say what the door does: the manual page lists what -help
// lists, and the README's set-ups work when pasted as they stand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "call.h"

namespace {

struct Listed {
  std::set<std::string> options, aliases;
};

Listed from_help(const std::string& help) {
  Listed l;
  std::istringstream in(help);
  std::string line;
  bool in_options = false;
  const std::regex option(R"(^  (-[a-z0-9]+))"), also(R"(\(also ([^)]*)\))"), word(R"(-[a-z0-9?]+)");
  while (std::getline(in, line)) {
    if (line.rfind("Options", 0) == 0)
      in_options = true;
    else if (line.empty())
      in_options = false;
    std::smatch m;
    if (!in_options || !std::regex_search(line, m, option)) continue;
    l.options.insert(m[1]);
    if (std::regex_search(line, m, also)) {
      std::string a = m[1];
      for (std::sregex_iterator it(a.begin(), a.end(), word), end; it != end; ++it) l.aliases.insert(it->str());
    }
  }
  return l;
}

Listed from_manual(const std::string& roff) {
  Listed l;
  std::istringstream in(roff);
  std::string line;
  bool in_options = false, after_tp = false, seen_tp = false;
  const std::regex word(R"(\\-([a-z0-9?]+))");
  while (std::getline(in, line)) {
    if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
    if (!in_options) continue;
    std::smatch m;
    if (line == ".TP") {
      after_tp = seen_tp = true;
      continue;
    }
    if (after_tp && std::regex_search(line, m, word))
      l.options.insert("-" + m[1].str());
    else if (seen_tp && line.rfind(".BR", 0) == 0 && std::regex_search(line, m, word))
      l.aliases.insert("-" + m[1].str());
    after_tp = false;
  }
  return l;
}

TEST(Manual, ListsTheSameOptionsAsHelp) {
  CallSetup s;
  s.stdio = CallSetup::Stdio::Pipes;
  s.args = {"-help"};
  Call call(s);
  ASSERT_EQ(call.wait_exit(), 0);
  Listed help = from_help(call.received());
  std::ifstream in(std::string(KVX_SOURCE_DIR) + "/kvxwall.1");
  std::stringstream roff;
  roff << in.rdbuf();
  Listed manual = from_manual(roff.str());
  EXPECT_GE(help.options.size(), 14u);
  EXPECT_EQ(manual.options, help.options);
  EXPECT_EQ(manual.aliases, help.aliases);
}

// The sysop's handbook: the README and its pages under docs/, in that
// order, as one text (a block is found after its marker wherever it is).
std::string readme() {
  std::stringstream text;
  std::ifstream in(std::string(KVX_SOURCE_DIR) + "/README.md");
  text << in.rdbuf() << "\n";
  std::vector<std::string> pages;
  for (const auto& e : std::filesystem::directory_iterator(std::string(KVX_SOURCE_DIR) + "/docs"))
    if (e.path().extension() == ".md") pages.push_back(e.path().string());
  std::sort(pages.begin(), pages.end());
  for (const std::string& page : pages) {
    std::ifstream p(page);
    text << p.rdbuf() << "\n";
  }
  return text.str();
}

// The indented block that comes first after the line holding `marker`,
// without its indent (a block inside a list item is indented further).
std::string block_after(const std::string& doc, const std::string& marker) {
  std::size_t at = doc.find(marker);
  if (at == std::string::npos) return "";
  std::istringstream in(doc.substr(doc.find('\n', at) + 1));
  std::string line;
  std::vector<std::string> lines;
  std::size_t indent = std::string::npos;
  while (std::getline(in, line)) {
    bool code = line.rfind("    ", 0) == 0;
    if (code) {
      lines.push_back(line);
      indent = std::min(indent, line.find_first_not_of(' '));
    } else if (!lines.empty() && !line.empty()) {
      break;
    }
  }
  std::string block;
  for (const std::string& l : lines) block += l.substr(indent) + "\n";
  return block;
}

std::string with_paths(std::string text, const std::string& root) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"/srv/ftn", root + "/ftn"},
                          std::pair<std::string, std::string>{"/bbs/doors/kvxwall", root + "/door"},
                          std::pair<std::string, std::string>{"/bbs/magicka", root + "/magicka"}})
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

int shell(const std::string& command, const std::string& log) {
  std::string path = std::filesystem::path(kvxwall_binary()).parent_path().string();
  std::string run = "PATH='" + path + "':\"$PATH\" && " + command + " >>'" + log + "' 2>&1";
  return std::system(run.c_str());
}

// The README's member of a shared wall, pasted with only its paths
// changed: the folders made, binkd takes its configuration, an entry a
// caller adds goes out in a packet for the links at the tosser's scan, and
// the rest of the events run clean. The links' addresses are nobody's, so
// the mailer's calls are left out (the network test makes the calls).
TEST(Readme, TheFtnExampleWorksAsPrinted) {
  if (std::system("command -v crashmail >/dev/null && command -v binkd >/dev/null") != 0)
    GTEST_SKIP() << "needs Debian's crashmail and binkd";
  TempDir dir;
  const std::string doc = readme(), log = dir.file("commands.log");
  std::string folders = with_paths(block_after(doc, "**At a member**"), dir.path());
  std::string prefs = block_after(doc, "`/srv/ftn/crashmail.prefs` at the member");
  std::string cfg = block_after(doc, "`/srv/ftn/binkd.cfg` at the member");
  std::string events = with_paths(block_after(doc, "The member's events"), dir.path());
  std::string ini = block_after(doc, "shared with other BBSes through an FTN echo area");
  ASSERT_NE(folders.find("mkdir -p"), std::string::npos) << folders;
  ASSERT_NE(ini.find("[echo]"), std::string::npos) << ini;
  ASSERT_EQ(shell(folders, log), 0) << dir.read("commands.log");
  ASSERT_EQ(mkdir(dir.file("door").c_str(), 0755), 0);
  dir.write("ftn/crashmail.prefs", with_paths(prefs, dir.path()));
  dir.write("ftn/binkd.cfg", with_paths(cfg, dir.path()));
  dir.write("door/kvxwall.ini", with_paths(ini, dir.path()));
  dir.write("ftn/toss.sh", with_paths(block_after(doc, "`/srv/ftn/toss.sh`, the round's"), dir.path()));
  ASSERT_EQ(chmod(dir.file("ftn/toss.sh").c_str(), 0755), 0);
  EXPECT_EQ(shell("binkd -d '" + dir.file("ftn/binkd.cfg") + "'", log), 0) << dir.read("commands.log");

  CallSetup s = stdio_call(dir, {"-stdio", "-name", "Pat Paste"});
  s.cwd = dir.file("door");
  Call call(s);
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.errors();
  call.type("yw");
  ASSERT_TRUE(call.wait_for("Enter your words of wisdom:"));
  call.type("pasted as printed\r");
  ASSERT_TRUE(call.wait_until([](const Vt& vt) { return vt.row(14).find("pasted as printed") != std::string::npos; }));
  EXPECT_EQ(call.leave(), 0);
  std::string said = std::regex_replace(call.errors(), std::regex("kvxwall: CREATING \\[KVXWALL\\.(DAT|CUS)\\]\n"), "");
  EXPECT_EQ(said.find("kvxwall:"), std::string::npos) << call.errors();  // no setting refused

  std::istringstream lines(events);
  int ran = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("binkd -p", 0) == 0) continue;
    EXPECT_EQ(shell(line, log), 0) << line << "\n" << dir.read("commands.log");
    ++ran;
    if (line.find("toss.sh") != std::string::npos) {
      EXPECT_FALSE(std::filesystem::is_empty(dir.file("ftn/outb"))) << "the entry goes out to the link";
    }
  }
  EXPECT_EQ(ran, 4);  // the busy flags' clean-up, the move out of the boxes, the toss and scan, the import
}

// The README's scripts and logon commands for the BBSes, written and run
// as each BBS runs them (DayDream by execv with the handle and the node,
// MagickaBBS with the node, WWIV through a shell), with only the paths
// changed: each finds its drop file and shows the wall to the right caller,
// and the door's own adds an entry to the wall in the door's folder.
TEST(Readme, TheBbsScriptsWorkAsPrinted) {
  struct Case {
    const char* name;
    const char* marker;  // the README's line before the block
    const char* script;  // where the block goes, below the test's folder; empty: a command for a shell
    std::vector<std::string> args;
    const char* dropfile;  // where the BBS writes it, below the test's folder
    bool show;             // the logon's -show: a wall and no menu
    bool key;              // -show waits for a key
    const char* caller;    // the name the wall's prompt shows
  };
  const std::string door32 = "0\r\n0\r\n38400\r\nMagicka\r\n1\r\nReal\r\nMag Pie\r\n20\r\n30\r\n1\r\n2\r\n";
  const std::string dorinfo = "B\r\nS\r\nO\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nROBIN\r\nNLN\r\nX\r\n1\r\n10\r\n30\r\n";
  std::string doorsys;
  for (int k = 1; k <= 20; ++k)
    doorsys += k == 1 ? "COM0:\r\n" : k == 10 ? "Wiv User\r\n" : k == 20 ? "GR\r\n" : "1\r\n";
  const Case kCases[] = {
      {"DayDream's door",
       "and `/bbs/doors/kvxwall/kvxwall-dd.sh` (made executable)",
       "door/kvxwall-dd.sh",
       {"Robin the Red", "3"},
       "door/dorinfo3.def",
       false,
       false,
       "Robin the Red"},
      {"DayDream's logon",
       "`DOOR_EXECUTE /bbs/doors/kvxwall/kvxwall-dd-show.sh \"%H\"`",
       "door/kvxwall-dd-show.sh",
       {"Robin the Red", "3"},
       "door/dorinfo3.def",
       true,
       true,
       ""},
      {"MagickaBBS's door",
       "and `/bbs/magicka/doors/kvxwall.sh` (made executable):",
       "magicka/doors/kvxwall.sh",
       {"2"},
       "magicka/node2/DOOR32.SYS",
       false,
       false,
       "Mag Pie"},
      {"MagickaBBS's logon",
       "`/bbs/magicka/doors/kvxwall-show.sh`:",
       "magicka/doors/kvxwall-show.sh",
       {"2"},
       "magicka/node2/DOOR32.SYS",
       true,
       false,
       ""},
      {"WWIV's logon", "scrolls the title", "", {}, "wwiv/DOOR.SYS", true, true, ""},
  };
  const std::string doc = readme();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const char* d : {"door", "bbs", "wwiv", "magicka", "magicka/doors", "magicka/node2"})
      ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
    std::string block = with_paths(block_after(doc, c.marker), dir.path());
    ASSERT_FALSE(block.empty());
    std::string drop = c.dropfile;
    dir.write(drop, drop.find("dorinfo") != std::string::npos  ? dorinfo
                    : drop.find("DOOR32") != std::string::npos ? door32
                                                               : doorsys);
    CallSetup s;  // a pseudo-terminal of the BBS's own, in the BBS's folder
    s.cwd = dir.file("bbs");
    s.args = c.args;
    if (c.script[0]) {
      dir.write(c.script, block);
      ASSERT_EQ(chmod(dir.file(c.script).c_str(), 0755), 0);
      s.program = dir.file(c.script);
    } else {
      std::string command = block.substr(block.find('=') + 2);
      command.pop_back();  // the line end
      for (auto [code, value] : {std::pair<std::string, std::string>{"%R", dir.file("wwiv/DOOR.SYS")}, {"%N", "1"}})
        command.replace(command.find(code), code.size(), value);
      s.program = "/bin/sh";
      s.args = {"-c", command};
    }
    Call call(s);
    if (c.show) {
      if (c.key) {
        ASSERT_TRUE(call.wait_for("[Hit a key]:")) << call.screen().dump() << call.errors();
        call.type(" ");
      }
      EXPECT_EQ(call.wait_exit(), 0) << call.errors();
      EXPECT_TRUE(call.screen().shows("The Scrivelle Wall v2.3 Alpha")) << call.screen().dump();
      EXPECT_FALSE(call.screen().shows("vandallize"));
      continue;
    }
    ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.screen().dump() << call.errors();
    call.type("yw");
    ASSERT_TRUE(call.wait_for("Enter your words of wisdom:"));
    ASSERT_TRUE(call.wait_for("[" + std::string(c.caller) + "]-[")) << call.screen().dump();
    call.type("from the script\r");
    ASSERT_TRUE(call.wait_for("from the script"));
    EXPECT_EQ(call.leave(), 0);
    EXPECT_NE(dir.read("door/kvxwall.dat").find("from the script"), std::string::npos);
  }
}

}  // namespace
